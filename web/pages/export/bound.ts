// The export operations bound to the sources the main window has today.
// The AI instruction subsystem is not built yet: its sources answer null (no
// presets, no rules) until it replaces them here.

import { loadUserStats } from "../../runtime/prompts";
import { currentBackendBaseUrl } from "../../runtime/workspace";
import { getVoiceTriggerStatus } from "../voice-trigger-onboarding/api";
import { createExports } from "./index";

const notBuiltYet = () => Promise.resolve(null);

export const pageExports = createExports({
  currentBackendBaseUrl,
  loadPromptPresets: notBuiltYet,
  loadAppPromptRules: notBuiltYet,
  loadUserStats,
  getVoiceTriggerStatus,
});
