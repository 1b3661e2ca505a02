// Presets, the active preset, the application rules and the usage statistics
// read and written through the settings. The voice runtime reads them afresh
// at every dictation start; the AI instructions page edits them. Nothing is
// cached here.

import { builtinAppPromptRules, builtinPromptPresets, isBuiltinPromptPresetId } from "./builtins";
import {
  DEFAULT_ACTIVE_PRESET_ID,
  PROMPT_SETTING_KEYS,
  type AppPromptRule,
  type PromptPreset,
  type UserStats,
} from "./model";
import { normalizeAppPromptRule, normalizePromptPreset, normalizeUserStats, storedId } from "./normalize";
import { sortRulesByPriority } from "./compose";

/**
 * What this store needs of the settings layer. Presets and the active preset
 * go through the plain store reads and writes (null when nothing is stored);
 * the rules and the statistics through the settings reads with a fallback.
 */
export interface PromptSettings {
  readonly storeGet: (key: string) => Promise<unknown>;
  readonly storeSet: (key: string, value: unknown) => Promise<void>;
  readonly getSetting: (key: string, fallback: null | object) => Promise<unknown>;
  readonly setSetting: (key: string, value: object) => Promise<void>;
  /** The hotword list of a dictation (the hotwords module's active list); may reject. */
  readonly activeHotwords: () => Promise<string[]>;
}

export interface PromptStore {
  /**
   * The built-in presets, each replaced by the stored preset of the same id
   * (still marked built in), then the stored custom presets in stored order.
   * Stored entries without a text id are skipped, and of two stored entries
   * with one id the first counts. A failed read rejects.
   */
  loadPromptPresets(): Promise<PromptPreset[]>;
  /** The stored active preset id; "intent" when none is stored or it is empty. */
  getActivePresetId(): Promise<string>;
  setActivePresetId(id: string): Promise<void>;
  /** Stores the preset (without its `builtin` flag) in place of the stored one with its id, or at the end. */
  savePromptPreset(preset: PromptPreset): Promise<void>;
  /**
   * Removes a custom preset; a built-in id does nothing. When the removed
   * preset was the active one, "intent" becomes active.
   */
  deletePromptPreset(id: string): Promise<void>;
  /**
   * The built-in rules, each merged with the stored rule of the same id,
   * highest priority first. Stored rules with other ids are ignored.
   */
  loadAppPromptRules(): Promise<AppPromptRule[]>;
  /** Stores the rules as given (a rule without a preset of its own is stored with `presetId` ""). */
  saveAppPromptRules(rules: readonly AppPromptRule[]): Promise<void>;
  /** The normalised "userStats"; zeros and empty maps when nothing is stored. */
  loadUserStats(): Promise<UserStats>;
  /** The hotwords of the start message (and of the history record); [] on any failure. */
  loadAutoAppliedHotwords(): Promise<string[]>;
}

function storedList(value: unknown): readonly unknown[] {
  return Array.isArray(value) ? value : [];
}

/** The stored form of a preset: everything but the `builtin` flag. */
function storedPreset(preset: PromptPreset): { id: string; name: string; systemPrompt: string } {
  return { id: preset.id, name: preset.name, systemPrompt: preset.systemPrompt };
}

/**
 * The stored form of a rule. A rule without a preset of its own keeps
 * `presetId` as "": left out, the key would let a built-in rule's preset come
 * back at the next load, and the choice to follow the active preset would be
 * lost.
 */
function storedRule(rule: AppPromptRule): AppPromptRule {
  return { ...rule, presetId: rule.presetId ?? "" };
}

export function createPromptStore(settings: PromptSettings): PromptStore {
  const readStoredPresets = async (): Promise<readonly unknown[]> =>
    storedList(await settings.storeGet(PROMPT_SETTING_KEYS.promptPresets));

  const getActivePresetId = async (): Promise<string> => {
    const stored = await settings.storeGet(PROMPT_SETTING_KEYS.activePresetId);
    return typeof stored === "string" && stored !== "" ? stored : DEFAULT_ACTIVE_PRESET_ID;
  };

  const setActivePresetId = (id: string): Promise<void> => settings.storeSet(PROMPT_SETTING_KEYS.activePresetId, id);

  return Object.freeze<PromptStore>({
    async loadPromptPresets() {
      const stored = await readStoredPresets();
      const firstById = new Map<string, unknown>();
      for (const entry of stored) {
        const id = storedId(entry);
        if (id !== undefined && !firstById.has(id)) firstById.set(id, entry);
      }
      const builtins = builtinPromptPresets.map((base) => {
        const entry = firstById.get(base.id);
        return (entry === undefined ? null : normalizePromptPreset(entry, true, base)) ?? { ...base };
      });
      const custom: PromptPreset[] = [];
      for (const [id, entry] of firstById) {
        if (isBuiltinPromptPresetId(id)) continue;
        const preset = normalizePromptPreset(entry, false);
        if (preset !== null) custom.push(preset);
      }
      return [...builtins, ...custom];
    },

    getActivePresetId,
    setActivePresetId,

    async savePromptPreset(preset) {
      const stored = await readStoredPresets();
      const next: unknown[] = [];
      let placed = false;
      for (const entry of stored) {
        if (storedId(entry) !== preset.id) {
          next.push(entry);
        } else if (!placed) {
          next.push(storedPreset(preset));
          placed = true;
        }
      }
      if (!placed) next.push(storedPreset(preset));
      await settings.storeSet(PROMPT_SETTING_KEYS.promptPresets, next);
    },

    async deletePromptPreset(id) {
      if (isBuiltinPromptPresetId(id)) return;
      const stored = await readStoredPresets();
      await settings.storeSet(
        PROMPT_SETTING_KEYS.promptPresets,
        stored.filter((entry) => storedId(entry) !== id),
      );
      if ((await getActivePresetId()) === id) await setActivePresetId(DEFAULT_ACTIVE_PRESET_ID);
    },

    async loadAppPromptRules() {
      const stored = storedList(await settings.getSetting(PROMPT_SETTING_KEYS.appPromptRules, []));
      const rules = builtinAppPromptRules.map((base) => {
        const entry = stored.find((candidate) => storedId(candidate)?.trim() === base.id);
        // With a base, normalisation always gives a rule.
        return normalizeAppPromptRule(entry, base) as AppPromptRule;
      });
      return sortRulesByPriority(rules);
    },

    saveAppPromptRules: (rules) => settings.setSetting(PROMPT_SETTING_KEYS.appPromptRules, rules.map(storedRule)),

    async loadUserStats() {
      return normalizeUserStats(await settings.getSetting(PROMPT_SETTING_KEYS.userStats, null));
    },

    async loadAutoAppliedHotwords() {
      try {
        return await settings.activeHotwords();
      } catch {
        return [];
      }
    },
  });
}
