// Prompt presets, per-application prompt rules and the system prompt of a
// dictation, bound to the settings layer. The voice runtime composes each
// dictation's prompt from these; the AI instructions page edits presets and
// rules through the store functions.

import { storeGet, storeSet } from "../../shell/native-bridge";
import { activeHotwords } from "../hotwords";
import { getSetting, setSetting } from "../settings";
import { createPromptStore } from "./store";

export * from "./model";
export * from "./builtins";
export {
  applicationKey,
  composeSystemPrompt,
  domainProfileFor,
  domainShares,
  findMatchingRule,
  matchesAppPromptRule,
  profileSnippet,
  resolvePreset,
  sortRulesByPriority,
} from "./compose";
export { emptyUserStats, normalizeAppPromptRule, normalizeUserStats } from "./normalize";
export { createPromptStore, type PromptSettings, type PromptStore } from "./store";

const promptStore = createPromptStore({ storeGet, storeSet, getSetting, setSetting, activeHotwords });

export const {
  loadPromptPresets,
  getActivePresetId,
  setActivePresetId,
  savePromptPreset,
  deletePromptPreset,
  loadAppPromptRules,
  saveAppPromptRules,
  loadUserStats,
  loadAutoAppliedHotwords,
} = promptStore;
