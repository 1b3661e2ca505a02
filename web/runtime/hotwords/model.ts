// The hotword and text-replacement data model: the setting keys, the shapes
// stored under them, the built-in sets and the identifier forms. Shared by the
// hotwords page and the voice runtime.

/** The most words the effective hotword list may hold. */
export const MAX_ACTIVE_HOTWORDS = 1000;

/** Setting keys. None of them is in the web defaults table; readers pass their own fallbacks. */
export const HOTWORD_SETTING_KEYS = Object.freeze({
  builtinSetWords: "builtinSetWords",
  builtinSetActive: "builtinSetActive",
  customHotwordThemes: "customHotwordThemes",
  customThemeActive: "customThemeActive",
  manualHotwords: "manualHotwords",
  textReplacements: "textReplacements",
} as const);

export type HotwordSettingKey = (typeof HOTWORD_SETTING_KEYS)[keyof typeof HOTWORD_SETTING_KEYS];

/** A built-in set of hotwords. The user can only remove words from it and restore them. */
export interface BuiltinHotwordSet {
  readonly id: string;
  readonly label: string;
  readonly description: string;
  readonly words: readonly string[];
}

export const BUILTIN_HOTWORD_SETS: readonly BuiltinHotwordSet[] = Object.freeze([
  Object.freeze({
    id: "ai",
    label: "AI 热词",
    description: "常见 AI 模型与术语",
    words: Object.freeze([
      "ChatGPT",
      "GPT",
      "OpenAI",
      "Claude",
      "DeepSeek",
      "豆包",
      "Gemini",
      "LLM",
      "Token",
      "Prompt",
      "Agent",
      "Ollama",
      "千问",
      "大模型",
      "OpenClaw",
      "ASR",
      "Codex",
      "Claude Code",
    ]),
  }),
]);

/** The built-in set with this id, if there is one. */
export function builtinHotwordSet(setId: string): BuiltinHotwordSet | undefined {
  return BUILTIN_HOTWORD_SETS.find((set) => set.id === setId);
}

/** `builtinSetWords`: set id → the words kept of that set. */
export type BuiltinSetWords = Readonly<Record<string, readonly string[]>>;
/** `builtinSetActive`: set id → whether the set is active. */
export type BuiltinSetActive = Readonly<Record<string, boolean>>;
/** `customThemeActive`: theme id → whether the theme is active. */
export type CustomThemeActive = Readonly<Record<string, boolean>>;

/** One of the user's own categories (`customHotwordThemes`, newest first). */
export interface CustomHotwordTheme {
  readonly id: string;
  readonly name: string;
  readonly words: readonly string[];
}

/** One literal find-and-replace rule (`textReplacements`, in application order). */
export interface TextReplacementRule {
  readonly id: string;
  readonly from: string;
  readonly to: string;
  readonly enabled: boolean;
}

/** The rules a fresh store starts with: none. */
export const BUILTIN_TEXT_REPLACEMENTS: readonly TextReplacementRule[] = Object.freeze([]);

/** The current time in milliseconds, in base 36. */
function timePart(): string {
  return Date.now().toString(36);
}

/** Four base-36 characters taken from one random number. */
function randomPart(): string {
  const span = 36 ** 4;
  const n = Math.min(span - 1, Math.floor(Math.random() * span));
  return n.toString(36).padStart(4, "0");
}

/** The id of a theme the user creates: "theme_" + time + "_" + four random characters. */
export function newThemeId(): string {
  return `theme_${timePart()}_${randomPart()}`;
}

/** The id given to a stored theme whose own id is missing or taken: "custom_" + time + "_" + four random characters. */
export function newCustomThemeId(): string {
  return `custom_${timePart()}_${randomPart()}`;
}

/** The id of a new replacement rule: time directly followed by four random characters. */
export function newReplacementRuleId(): string {
  return `${timePart()}${randomPart()}`;
}
