// Hotwords and text replacements read and written through the settings layer.
// The voice runtime calls `activeHotwords` and `applyTextReplacements` at
// every dictation; both read the store afresh, as nothing here is cached.

import type { SettingsStore } from "../settings";
import {
  buildHotwordLibrary,
  librarySetting,
  type HotwordLibrary,
  type LibrarySettingKey,
  type LoadedHotwordLibrary,
  type SettingWrite,
} from "./library";
import { BUILTIN_TEXT_REPLACEMENTS, HOTWORD_SETTING_KEYS, type TextReplacementRule } from "./model";
import { applyReplacementRules } from "./replacements";
import {
  mergeHotwords,
  normalizeBuiltinSetActive,
  normalizeBuiltinSetWords,
  normalizeCustomThemeActive,
  normalizeCustomThemes,
} from "./words";

export type HotwordSettings = Pick<SettingsStore, "getSetting" | "setSetting">;

export interface HotwordStore {
  /**
   * The hotwords of a dictation: the four stored hotword values normalised
   * and merged. A set or theme without stored words or flags contributes
   * nothing. Any failure gives [].
   */
  activeHotwords(): Promise<string[]>;
  /** The stored rules as they are; nothing (or an empty list) stored gives the built-in rules, which are none. */
  loadTextReplacements(): Promise<TextReplacementRule[]>;
  /** Stores the whole rule list. */
  saveTextReplacements(rules: readonly TextReplacementRule[]): Promise<void>;
  /** The text after the stored rules; an empty text is returned without reading them. Read failures reject. */
  applyTextReplacements(text: string): Promise<string>;
  /** Reads the five values a hotwords page load starts from and builds its library (read failures reject). */
  loadHotwordLibrary(): Promise<LoadedHotwordLibrary>;
  /** Writes the given settings as separate commands in parallel; the first failure rejects. */
  storeSettings(writes: readonly SettingWrite[]): Promise<void>;
  /** Stores the named values of the library, in parallel. */
  storeLibrary(library: HotwordLibrary, keys: readonly LibrarySettingKey[]): Promise<void>;
}

export function createHotwordStore(settings: HotwordSettings): HotwordStore {
  const { getSetting, setSetting } = settings;

  const storeSettings = async (writes: readonly SettingWrite[]): Promise<void> => {
    await Promise.all(writes.map(({ key, value }) => setSetting(key, value as object | null)));
  };

  const loadTextReplacements = async (): Promise<TextReplacementRule[]> => {
    const stored = await getSetting(HOTWORD_SETTING_KEYS.textReplacements, []);
    if (!Array.isArray(stored) || stored.length === 0) return [...BUILTIN_TEXT_REPLACEMENTS];
    return stored as TextReplacementRule[];
  };

  return Object.freeze<HotwordStore>({
    async activeHotwords() {
      try {
        const [setWords, setActive, themes, themeActive] = await Promise.all([
          getSetting(HOTWORD_SETTING_KEYS.builtinSetWords, {}),
          getSetting(HOTWORD_SETTING_KEYS.builtinSetActive, {}),
          getSetting(HOTWORD_SETTING_KEYS.customHotwordThemes, []),
          getSetting(HOTWORD_SETTING_KEYS.customThemeActive, {}),
        ]);
        const customThemes = normalizeCustomThemes(themes);
        return mergeHotwords(
          normalizeBuiltinSetWords(setWords),
          normalizeBuiltinSetActive(setActive),
          customThemes,
          normalizeCustomThemeActive(themeActive, customThemes),
        );
      } catch {
        return [];
      }
    },

    loadTextReplacements,

    saveTextReplacements: (rules) => setSetting(HOTWORD_SETTING_KEYS.textReplacements, rules),

    async applyTextReplacements(text) {
      if (text === "") return text;
      const rules = await loadTextReplacements();
      return rules.length === 0 ? text : applyReplacementRules(text, rules);
    },

    async loadHotwordLibrary() {
      const [builtinSetWords, builtinSetActive, customHotwordThemes, customThemeActive, manualHotwords] =
        await Promise.all([
          getSetting(HOTWORD_SETTING_KEYS.builtinSetWords, {}),
          getSetting(HOTWORD_SETTING_KEYS.builtinSetActive, {}),
          getSetting(HOTWORD_SETTING_KEYS.customHotwordThemes, []),
          getSetting(HOTWORD_SETTING_KEYS.customThemeActive, {}),
          getSetting(HOTWORD_SETTING_KEYS.manualHotwords, []),
        ]);
      return buildHotwordLibrary({
        builtinSetWords,
        builtinSetActive,
        customHotwordThemes,
        customThemeActive,
        manualHotwords,
      });
    },

    storeSettings,

    storeLibrary: (library, keys) => storeSettings(keys.map((key) => ({ key, value: librarySetting(library, key) }))),
  });
}
