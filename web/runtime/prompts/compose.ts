// Composing a dictation's system prompt: the rule that matches the target
// application, the preset it selects (or the active one), the rule's own
// paragraph and a user-profile paragraph from the usage statistics.

import { builtinPromptPresets, domainProfiles } from "./builtins";
import {
  PROFILE_MIN_SHARE,
  PROFILE_MIN_TOTAL_WORDS,
  type AppPromptRule,
  type ComposedPrompt,
  type ComposeSystemPromptInput,
  type DomainProfile,
  type DomainShare,
  type PromptAppContext,
  type PromptPreset,
  type UserStats,
} from "./model";
import { normalizeUserStats } from "./normalize";

const APP_SCENE_HEADING = "应用场景补充：";
const USER_PROFILE_HEADING = "用户画像补充：";
const NO_RULE_SUMMARY = "应用规则: 未命中";

function lower(text: string | undefined): string {
  return (text ?? "").toLowerCase();
}

/**
 * The key a context is matched and counted by: its application name,
 * trimmed and lower-cased, or, when that is empty, the last part of its
 * executable path, lower-cased.
 */
export function applicationKey(context: PromptAppContext): string {
  const name = lower(context.applicationName).trim();
  if (name !== "") return name;
  const path = context.applicationPath ?? "";
  return lower(path.slice(path.lastIndexOf("/") + 1));
}

/** The items trimmed and lower-cased; empty items are left out, so they never match. */
function matchTexts(items: readonly string[] | undefined): string[] {
  return (items ?? []).map((item) => item.trim().toLowerCase()).filter((item) => item !== "");
}

/**
 * Whether the rule applies to the application: its name equals one of the
 * rule's application names, its id one of the bundle ids, or its window
 * title contains one of the title parts (all without regard to case). No
 * context matches nothing. The rule's `enabled` flag is not looked at.
 */
export function matchesAppPromptRule(rule: AppPromptRule, context: PromptAppContext | null | undefined): boolean {
  if (context === null || context === undefined) return false;
  const key = applicationKey(context);
  if (key !== "" && matchTexts(rule.matcher.applicationNames).includes(key)) return true;
  const appId = lower(context.applicationId);
  if (appId !== "" && matchTexts(rule.matcher.bundleIds).includes(appId)) return true;
  const title = lower(context.windowTitle);
  return title !== "" && matchTexts(rule.matcher.windowTitleIncludes).some((part) => title.includes(part));
}

/** The rules by priority, highest first; ties keep list order. */
export function sortRulesByPriority<R extends Pick<AppPromptRule, "priority">>(rules: readonly R[]): R[] {
  return [...rules].sort((a, b) => b.priority - a.priority);
}

/** The first enabled rule, by priority, that matches the application. */
export function findMatchingRule(
  rules: readonly AppPromptRule[],
  context: PromptAppContext | null | undefined,
): AppPromptRule | undefined {
  return sortRulesByPriority(rules.filter((rule) => rule.enabled)).find((rule) => matchesAppPromptRule(rule, context));
}

/** The domain an application key belongs to: the first whose matcher is part of the lower-cased key. */
export function domainProfileFor(key: string): DomainProfile {
  const lowered = key.toLowerCase();
  const found = domainProfiles.find((p) => p.matchers.some((m) => lowered.includes(m)));
  // The table ends with "general", which has no matchers.
  return found ?? (domainProfiles[domainProfiles.length - 1] as DomainProfile);
}

/**
 * The domains by dictated words, most first, at most `limit` of them. The
 * total is `totalWords` when above 0, else the sum of the domain counts;
 * with no total there are none.
 */
export function domainShares(stats: UserStats, limit: number): DomainShare[] {
  const counts = Object.values(stats.domainWords);
  const total = stats.totalWords > 0 ? stats.totalWords : counts.reduce((sum, n) => sum + n, 0);
  if (!(total > 0)) return [];
  const words = new Map<DomainProfile, number>();
  for (const [key, count] of Object.entries(stats.domainWords)) {
    if (!(count > 0)) continue;
    const profile = domainProfileFor(key);
    words.set(profile, (words.get(profile) ?? 0) + count);
  }
  return [...words]
    .map(([profile, n]) => ({ profile, words: n, share: n / total }))
    .sort((a, b) => b.words - a.words)
    .slice(0, Math.max(0, limit));
}

/** The domain whose paragraph the prompt gets, if any: the top domain of a user with enough words and share. */
export function profileDomain(stats: UserStats): DomainShare | undefined {
  if (stats.totalWords <= PROFILE_MIN_TOTAL_WORDS) return undefined;
  const [top] = domainShares(stats, 1);
  if (top === undefined || top.share <= PROFILE_MIN_SHARE) return undefined;
  return top.profile.promptSnippet === "" ? undefined : top;
}

/** The user-profile paragraph; "" when none applies. */
export function profileSnippet(stats: UserStats): string {
  return profileDomain(stats)?.profile.promptSnippet ?? "";
}

function findPreset(presets: readonly PromptPreset[], id: string | undefined): PromptPreset | undefined {
  if (id === undefined || id === "") return undefined;
  return presets.find((p) => p.id === id) ?? builtinPromptPresets.find((p) => p.id === id);
}

/**
 * The preset a dictation uses: the rule's preset, else the active one (each
 * looked up among the given presets, then the built-in ones), else the first
 * given preset, else the first built-in one.
 */
export function resolvePreset(
  presets: readonly PromptPreset[],
  activePresetId: string,
  rule?: AppPromptRule,
): PromptPreset {
  return (
    findPreset(presets, rule?.presetId) ??
    findPreset(presets, activePresetId) ??
    presets[0] ??
    (builtinPromptPresets[0] as PromptPreset)
  );
}

/** The system prompt and its summary for one dictation. */
export function composeSystemPrompt(input: ComposeSystemPromptInput): ComposedPrompt {
  const rule = findMatchingRule(input.appRules, input.appContext);
  const preset = resolvePreset(input.presets, input.activePresetId, rule);
  const profile = profileDomain(normalizeUserStats(input.userStats));

  const parts: string[] = [];
  const basePrompt = preset.systemPrompt.trim();
  if (basePrompt !== "") parts.push(basePrompt);
  const append = rule?.promptAppend.trim() ?? "";
  if (append !== "") parts.push(`${APP_SCENE_HEADING}\n${append}`);
  if (profile !== undefined) parts.push(`${USER_PROFILE_HEADING}\n${profile.profile.promptSnippet}`);

  const summary = [
    `基础预设: ${preset.name}`,
    rule === undefined ? NO_RULE_SUMMARY : `应用规则: ${rule.name}`,
    profile === undefined ? "" : `用户画像: ${profile.profile.label}`,
  ]
    .filter((item) => item !== "")
    .join(" | ");

  return {
    ...(rule === undefined ? {} : { appId: rule.appId, appName: rule.name, matchedRule: rule }),
    preset,
    systemPrompt: parts.join("\n\n"),
    summary,
  };
}
