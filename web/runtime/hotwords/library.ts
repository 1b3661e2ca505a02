// The hotword library as the hotwords page keeps it: the four stored values,
// how a page load builds them from the store (with the defaults and the
// one-time migration of the legacy list), and each change the page makes.
// Every operation is pure; it says which settings the change must store.

import {
  BUILTIN_HOTWORD_SETS,
  builtinHotwordSet,
  HOTWORD_SETTING_KEYS,
  newThemeId,
  type BuiltinSetActive,
  type BuiltinSetWords,
  type CustomHotwordTheme,
  type CustomThemeActive,
} from "./model";
import {
  dedupeWords,
  mergeHotwords,
  normalizeBuiltinSetActive,
  normalizeBuiltinSetWords,
  normalizeCustomThemeActive,
  normalizeCustomThemes,
  parseWordInput,
  storedWords,
} from "./words";

/** The name of the theme that receives the legacy word list. */
export const MIGRATED_THEME_NAME = "我的主题";

export interface HotwordLibrary {
  readonly builtinSetWords: BuiltinSetWords;
  readonly builtinSetActive: BuiltinSetActive;
  /** Newest first. */
  readonly customThemes: readonly CustomHotwordTheme[];
  readonly customThemeActive: CustomThemeActive;
}

/** The library's settings keys (the theme list is stored as `customHotwordThemes`). */
export type LibrarySettingKey = "builtinSetWords" | "builtinSetActive" | "customHotwordThemes" | "customThemeActive";

/** One setting to store, as a key and its whole new value. */
export interface SettingWrite {
  readonly key: string;
  readonly value: unknown;
}

/** The stored values a page load starts from, exactly as read. */
export interface StoredHotwordValues {
  readonly builtinSetWords: unknown;
  readonly builtinSetActive: unknown;
  readonly customHotwordThemes: unknown;
  readonly customThemeActive: unknown;
  readonly manualHotwords: unknown;
}

export interface LoadedHotwordLibrary {
  readonly library: HotwordLibrary;
  /** True when the legacy list was moved into a new theme. */
  readonly migrated: boolean;
  /** Settings to store once the library is shown, in parallel. */
  readonly writeBacks: readonly SettingWrite[];
}

/** The effective hotword list of a library. */
export function libraryHotwords(library: HotwordLibrary): string[] {
  return mergeHotwords(
    library.builtinSetWords,
    library.builtinSetActive,
    library.customThemes,
    library.customThemeActive,
  );
}

/** The value to store under one of the library's keys. */
export function librarySetting(library: HotwordLibrary, key: LibrarySettingKey): unknown {
  switch (key) {
    case "builtinSetWords":
      return library.builtinSetWords;
    case "builtinSetActive":
      return library.builtinSetActive;
    case "customHotwordThemes":
      return library.customThemes;
    case "customThemeActive":
      return library.customThemeActive;
  }
}

/**
 * Builds the library from what a page load read.
 *
 * A built-in set keeps its stored words when it has any entry (even an empty
 * list), else gets its full list; its flag is the stored one, else true for
 * "ai". When no theme is stored, the legacy words that are not built-in words
 * become one inactive theme "我的主题" and the legacy list is cleared. A theme
 * without a stored flag is inactive. Defaults are written back only where the
 * stored values normalised to nothing.
 */
export function buildHotwordLibrary(stored: StoredHotwordValues): LoadedHotwordLibrary {
  const storedSetWords = normalizeBuiltinSetWords(stored.builtinSetWords);
  const storedSetActive = normalizeBuiltinSetActive(stored.builtinSetActive);
  const builtinSetWords: Record<string, readonly string[]> = {};
  const builtinSetActive: Record<string, boolean> = {};
  for (const set of BUILTIN_HOTWORD_SETS) {
    builtinSetWords[set.id] = Object.hasOwn(storedSetWords, set.id) ? storedSetWords[set.id]! : dedupeWords(set.words);
    builtinSetActive[set.id] = Object.hasOwn(storedSetActive, set.id) ? storedSetActive[set.id]! : set.id === "ai";
  }

  const storedThemes = normalizeCustomThemes(stored.customHotwordThemes);
  const builtinWords = new Set(BUILTIN_HOTWORD_SETS.flatMap((set) => set.words));
  const legacy = storedWords(stored.manualHotwords).filter((word) => !builtinWords.has(word));
  const migrated = storedThemes.length === 0 && legacy.length > 0;
  const customThemes = migrated ? [{ id: newThemeId(), name: MIGRATED_THEME_NAME, words: legacy }] : storedThemes;

  const storedThemeActive = normalizeCustomThemeActive(stored.customThemeActive, customThemes);
  const customThemeActive: Record<string, boolean> = Object.fromEntries(
    customThemes.map((theme) => [
      theme.id,
      Object.hasOwn(storedThemeActive, theme.id) ? storedThemeActive[theme.id]! : false,
    ]),
  );

  const library: HotwordLibrary = { builtinSetWords, builtinSetActive, customThemes, customThemeActive };
  const writeBacks: SettingWrite[] = [];
  if (Object.keys(storedSetWords).length === 0 || Object.keys(storedSetActive).length === 0) {
    writeBacks.push({ key: HOTWORD_SETTING_KEYS.builtinSetWords, value: builtinSetWords });
    writeBacks.push({ key: HOTWORD_SETTING_KEYS.builtinSetActive, value: builtinSetActive });
  }
  if (storedThemes.length === 0 || Object.keys(storedThemeActive).length === 0) {
    writeBacks.push({ key: HOTWORD_SETTING_KEYS.customHotwordThemes, value: customThemes });
    writeBacks.push({ key: HOTWORD_SETTING_KEYS.customThemeActive, value: customThemeActive });
  }
  if (migrated) writeBacks.push({ key: HOTWORD_SETTING_KEYS.manualHotwords, value: [] });
  return { library, migrated, writeBacks };
}

/** What a page operation did. */
export interface LibraryChange {
  /** The library after the change (the same object when nothing changed). */
  readonly library: HotwordLibrary;
  /** The settings to store, in this order; empty when nothing changed. */
  readonly stored: readonly LibrarySettingKey[];
  /** True when the operation's input field is to be cleared. */
  readonly clearInput: boolean;
}

const THEME_KEYS: readonly LibrarySettingKey[] = ["customHotwordThemes", "customThemeActive"];

function unchanged(library: HotwordLibrary, clearInput: boolean): LibraryChange {
  return { library, stored: [], clearInput };
}

function withoutKey<V>(map: Readonly<Record<string, V>>, key: string): Record<string, V> {
  return Object.fromEntries(Object.entries(map).filter(([k]) => k !== key));
}

function withKey<V>(map: Readonly<Record<string, V>>, key: string, value: V): Record<string, V> {
  return Object.fromEntries([...Object.entries(map).filter(([k]) => k !== key), [key, value]]);
}

function isTrue(map: Readonly<Record<string, boolean>>, key: string): boolean {
  return Object.hasOwn(map, key) && map[key] === true;
}

/**
 * Adds a theme named after the trimmed field, first in the list and active.
 * A blank name does nothing; a name that exists already (ignoring case) only
 * clears the field.
 */
export function addTheme(library: HotwordLibrary, nameInput: string): LibraryChange {
  const name = nameInput.trim();
  if (name === "") return unchanged(library, false);
  const folded = name.toLowerCase();
  if (library.customThemes.some((theme) => theme.name.toLowerCase() === folded)) return unchanged(library, true);
  const theme: CustomHotwordTheme = { id: newThemeId(), name, words: [] };
  return {
    library: {
      ...library,
      customThemes: [theme, ...library.customThemes],
      customThemeActive: withKey(library.customThemeActive, theme.id, true),
    },
    stored: THEME_KEYS,
    clearInput: true,
  };
}

/**
 * Appends the words typed into a theme's field. A blank field or an unknown
 * theme does nothing; when no typed word is new to the theme, only the field
 * is cleared.
 */
export function addWordsToTheme(library: HotwordLibrary, themeId: string, input: string): LibraryChange {
  const trimmed = input.trim();
  const theme = library.customThemes.find((t) => t.id === themeId);
  if (trimmed === "" || !theme) return unchanged(library, false);
  const present = new Set(theme.words);
  const words = parseWordInput(trimmed);
  if (words.every((word) => present.has(word))) return unchanged(library, true);
  const updated: CustomHotwordTheme = { ...theme, words: dedupeWords([...theme.words, ...words]) };
  return {
    library: { ...library, customThemes: library.customThemes.map((t) => (t.id === themeId ? updated : t)) },
    stored: THEME_KEYS,
    clearInput: true,
  };
}

/** Removes a theme and its flag. */
export function removeTheme(library: HotwordLibrary, themeId: string): LibraryChange {
  if (!library.customThemes.some((t) => t.id === themeId)) return unchanged(library, false);
  return {
    library: {
      ...library,
      customThemes: library.customThemes.filter((t) => t.id !== themeId),
      customThemeActive: withoutKey(library.customThemeActive, themeId),
    },
    stored: THEME_KEYS,
    clearInput: true,
  };
}

/** Flips a theme's flag; a theme without a flag counts as inactive. */
export function toggleCustomTheme(library: HotwordLibrary, themeId: string): LibraryChange {
  if (!library.customThemes.some((t) => t.id === themeId)) return unchanged(library, false);
  return {
    library: {
      ...library,
      customThemeActive: withKey(library.customThemeActive, themeId, !isTrue(library.customThemeActive, themeId)),
    },
    stored: ["customThemeActive"],
    clearInput: false,
  };
}

/** Flips a built-in set's flag. */
export function toggleBuiltinSet(library: HotwordLibrary, setId: string): LibraryChange {
  if (!builtinHotwordSet(setId)) return unchanged(library, false);
  return {
    library: {
      ...library,
      builtinSetActive: withKey(library.builtinSetActive, setId, !isTrue(library.builtinSetActive, setId)),
    },
    stored: ["builtinSetActive"],
    clearInput: false,
  };
}

/** Gives a built-in set back its full list of words; its flag stays. */
export function resetBuiltinSet(library: HotwordLibrary, setId: string): LibraryChange {
  const set = builtinHotwordSet(setId);
  if (!set) return unchanged(library, false);
  return {
    library: { ...library, builtinSetWords: withKey(library.builtinSetWords, setId, dedupeWords(set.words)) },
    stored: ["builtinSetWords"],
    clearInput: false,
  };
}

/** Removes a word from every built-in set and every theme that holds it. */
export function removeWord(library: HotwordLibrary, word: string): LibraryChange {
  const inSets = Object.values(library.builtinSetWords).some((words) => words.includes(word));
  const inThemes = library.customThemes.some((theme) => theme.words.includes(word));
  const stored: LibrarySettingKey[] = [];
  let next = library;
  if (inSets) {
    stored.push("builtinSetWords");
    next = {
      ...next,
      builtinSetWords: Object.fromEntries(
        Object.entries(next.builtinSetWords).map(([id, words]) => [id, words.filter((w) => w !== word)]),
      ),
    };
  }
  if (inThemes) {
    stored.push("customHotwordThemes");
    next = {
      ...next,
      customThemes: next.customThemes.map((theme) =>
        theme.words.includes(word) ? { ...theme, words: theme.words.filter((w) => w !== word) } : theme,
      ),
    };
  }
  return { library: next, stored, clearInput: false };
}
