// Pure operations on hotword lists: cleaning, parsing typed input, reading
// stored values into the model's shapes, and composing the effective list.
// Nothing here touches the store.

import {
  BUILTIN_HOTWORD_SETS,
  MAX_ACTIVE_HOTWORDS,
  newCustomThemeId,
  type BuiltinSetActive,
  type BuiltinSetWords,
  type CustomHotwordTheme,
  type CustomThemeActive,
} from "./model";

/** Trimmed, non-empty words, each kept at its first appearance, in order. */
export function dedupeWords(words: readonly string[]): string[] {
  const seen = new Set<string>();
  const result: string[] = [];
  for (const raw of words) {
    const word = raw.trim();
    if (word === "" || seen.has(word)) continue;
    seen.add(word);
    result.push(word);
  }
  return result;
}

/** Typed text split at every run of ",", "，" or line feeds, then cleaned by `dedupeWords`. */
export function parseWordInput(input: string): string[] {
  return dedupeWords(input.split(/[,，\n]+/));
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** The stored member `key`, ignoring anything inherited. */
function ownMember(object: Record<string, unknown>, key: string): unknown {
  return Object.hasOwn(object, key) ? object[key] : undefined;
}

/**
 * A stored word as text. Strings, numbers, booleans and big integers become
 * their text; null, missing values, objects and lists become "" and are then
 * dropped as empty words.
 */
function wordText(value: unknown): string {
  switch (typeof value) {
    case "string":
      return value;
    case "number":
    case "boolean":
    case "bigint":
      return String(value);
    default:
      return "";
  }
}

/** A stored list of words as clean words; anything but a list gives none. */
export function storedWords(value: unknown): string[] {
  return Array.isArray(value) ? dedupeWords(value.map(wordText)) : [];
}

/**
 * The stored words of each built-in set, for every set whose stored value is
 * a list: converted to text, cleaned, and limited to the set's own words.
 * A stored value that is not an object gives {}.
 */
export function normalizeBuiltinSetWords(stored: unknown): BuiltinSetWords {
  if (!isPlainObject(stored)) return {};
  const entries: Array<[string, string[]]> = [];
  for (const set of BUILTIN_HOTWORD_SETS) {
    const value = ownMember(stored, set.id);
    if (!Array.isArray(value)) continue;
    const known = new Set(set.words);
    entries.push([set.id, storedWords(value).filter((word) => known.has(word))]);
  }
  return Object.fromEntries(entries);
}

/** The stored flag of each built-in set whose stored value is a boolean. */
export function normalizeBuiltinSetActive(stored: unknown): BuiltinSetActive {
  if (!isPlainObject(stored)) return {};
  const entries: Array<[string, boolean]> = [];
  for (const set of BUILTIN_HOTWORD_SETS) {
    const value = ownMember(stored, set.id);
    if (typeof value === "boolean") entries.push([set.id, value]);
  }
  return Object.fromEntries(entries);
}

/**
 * The stored themes, in stored order. Entries that are not objects or whose
 * trimmed name is empty are dropped; words are converted to text and cleaned
 * (a non-list gives none). A trimmed id that is empty or already used by an
 * earlier theme is replaced by a fresh "custom_" id, so ids are unique.
 */
export function normalizeCustomThemes(stored: unknown): CustomHotwordTheme[] {
  if (!Array.isArray(stored)) return [];
  const used = new Set<string>();
  const themes: CustomHotwordTheme[] = [];
  for (const entry of stored) {
    if (!isPlainObject(entry)) continue;
    const name = wordText(ownMember(entry, "name")).trim();
    if (name === "") continue;
    let id = wordText(ownMember(entry, "id")).trim();
    while (id === "" || used.has(id)) id = newCustomThemeId();
    used.add(id);
    themes.push({ id, name, words: storedWords(ownMember(entry, "words")) });
  }
  return themes;
}

/** The stored flag of each of these themes whose stored value is a boolean. */
export function normalizeCustomThemeActive(stored: unknown, themes: readonly CustomHotwordTheme[]): CustomThemeActive {
  if (!isPlainObject(stored)) return {};
  const entries: Array<[string, boolean]> = [];
  for (const theme of themes) {
    const value = ownMember(stored, theme.id);
    if (typeof value === "boolean") entries.push([theme.id, value]);
  }
  return Object.fromEntries(entries);
}

/**
 * The words of every active built-in set (in the key order of `setWords`),
 * then those of every active theme (in list order), cleaned by `dedupeWords`.
 */
export function collectActiveWords(
  setWords: BuiltinSetWords,
  setActive: BuiltinSetActive,
  themes: readonly CustomHotwordTheme[],
  themeActive: CustomThemeActive,
): string[] {
  const words: string[] = [];
  for (const [setId, list] of Object.entries(setWords)) {
    if (Object.hasOwn(setActive, setId) && setActive[setId] === true) words.push(...list);
  }
  for (const theme of themes) {
    if (Object.hasOwn(themeActive, theme.id) && themeActive[theme.id] === true) words.push(...theme.words);
  }
  return dedupeWords(words);
}

/** The effective hotword list: the first `MAX_ACTIVE_HOTWORDS` words of `collectActiveWords`. */
export function mergeHotwords(
  setWords: BuiltinSetWords,
  setActive: BuiltinSetActive,
  themes: readonly CustomHotwordTheme[],
  themeActive: CustomThemeActive,
): string[] {
  return collectActiveWords(setWords, setActive, themes, themeActive).slice(0, MAX_ACTIVE_HOTWORDS);
}
