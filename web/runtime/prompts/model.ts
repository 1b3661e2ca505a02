// The records of the AI polishing prompt: presets (named system prompts),
// per-application rules, the usage statistics that add a user-profile
// paragraph, and the composed result a dictation's start message carries.

/** A named system prompt for the backend's language model. */
export interface PromptPreset {
  readonly id: string;
  readonly name: string;
  /** True for the presets that ship with Murla; they can be edited but not deleted. */
  readonly builtin: boolean;
  readonly systemPrompt: string;
}

/** Which applications a rule applies to; every list holds trimmed, non-empty texts. */
export interface AppPromptMatcher {
  /** Compared case-insensitively with the application name. */
  readonly applicationNames: readonly string[];
  /** Compared case-insensitively with the application id. */
  readonly bundleIds: readonly string[];
  /** Looked for, case-insensitively, inside the window title. */
  readonly windowTitleIncludes: readonly string[];
}

/** A rule that switches or extends the prompt while a given application has the focus. */
export interface AppPromptRule {
  readonly id: string;
  readonly appId: string;
  readonly name: string;
  readonly builtin: boolean;
  readonly enabled: boolean;
  /** Higher first; ties keep list order. */
  readonly priority: number;
  /** The preset the rule selects; absent: the active preset. */
  readonly presetId?: string;
  /** A paragraph added after the preset's prompt; "" adds nothing. */
  readonly promptAppend: string;
  readonly matcher: AppPromptMatcher;
}

/** The setting "userStats", normalised. No part of Murla writes it. */
export interface UserStats {
  readonly totalWords: number;
  readonly totalSessions: number;
  /** Application key → words dictated there. */
  readonly domainWords: Readonly<Record<string, number>>;
  /** Application key → number of uses. */
  readonly appUsageCount: Readonly<Record<string, number>>;
  /** Milliseconds since the Unix epoch. */
  readonly firstUsedAt?: number;
  readonly lastUsedAt?: number;
}

/** A usage domain that application keys are sorted into. */
export interface DomainProfile {
  readonly id: "development" | "communication" | "office" | "browser" | "general";
  readonly label: string;
  /** Substrings of the lower-cased application key; none for "general". */
  readonly matchers: readonly string[];
  /** The user-profile paragraph; "" for the domains that add none. */
  readonly promptSnippet: string;
}

/** One domain's part of the dictated words. */
export interface DomainShare {
  readonly profile: DomainProfile;
  readonly words: number;
  /** words / total, between 0 and 1 when the total is consistent. */
  readonly share: number;
}

/** The system prompt of one dictation and what it was made of. */
export interface ComposedPrompt {
  /** The matched rule's `appId`; absent without a rule. */
  readonly appId?: string;
  /** The matched rule's `name`; absent without a rule. */
  readonly appName?: string;
  readonly preset: PromptPreset;
  readonly matchedRule?: AppPromptRule;
  readonly systemPrompt: string;
  /** A one-line account, such as "基础预设: 意图整理 | 应用规则: 未命中". */
  readonly summary: string;
}

/** The fields of an application context that rule matching reads. */
export interface PromptAppContext {
  readonly applicationId?: string;
  readonly applicationName?: string;
  readonly applicationPath?: string;
  readonly windowTitle?: string;
}

/** What `composeSystemPrompt` composes from. */
export interface ComposeSystemPromptInput {
  /** The dictation's target application; null or absent matches no rule. */
  readonly appContext?: PromptAppContext | null;
  readonly presets: readonly PromptPreset[];
  readonly activePresetId: string;
  readonly appRules: readonly AppPromptRule[];
  /** Normalised again before use, so a raw stored value is safe. */
  readonly userStats?: UserStats | null;
}

/** Settings read and written by this module. */
export const PROMPT_SETTING_KEYS = Object.freeze({
  promptPresets: "promptPresets",
  activePresetId: "activePresetId",
  appPromptRules: "appPromptRules",
  userStats: "userStats",
} as const);

/** The preset that is active when none is chosen, and after the active custom preset is deleted. */
export const DEFAULT_ACTIVE_PRESET_ID = "intent";

/** More words than this are needed before a user-profile paragraph is added. */
export const PROFILE_MIN_TOTAL_WORDS = 1000;

/** The top domain must hold more than this part of the words to add its paragraph. */
export const PROFILE_MIN_SHARE = 0.3;
