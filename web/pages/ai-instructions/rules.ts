// Small rules of the AI instructions page.

import type { AppPromptRule } from "../../runtime/prompts";

const PREVIEW_LENGTH = 60;

/** The first 60 characters of a prompt followed by "...". */
export function promptPreview(prompt: string): string {
  return `${Array.from(prompt).slice(0, PREVIEW_LENGTH).join("")}...`;
}

/** What a rule matches, as one line: applications, bundle ids, window title parts. */
export function matcherSummary(rule: AppPromptRule): string {
  const { applicationNames, bundleIds, windowTitleIncludes } = rule.matcher;
  const parts: string[] = [];
  if (applicationNames.length > 0) parts.push(`应用: ${applicationNames.join(", ")}`);
  if (bundleIds.length > 0) parts.push(`Bundle ID: ${bundleIds.join(", ")}`);
  if (windowTitleIncludes.length > 0) parts.push(`窗口: ${windowTitleIncludes.join(", ")}`);
  return parts.join(" | ");
}

/** Whether a draft differs from the stored rule (a preset of "" and none are the same choice). */
export function ruleChanged(draft: AppPromptRule, saved: AppPromptRule): boolean {
  return (
    draft.enabled !== saved.enabled ||
    (draft.presetId ?? "") !== (saved.presetId ?? "") ||
    draft.promptAppend !== saved.promptAppend
  );
}

/** A new preset's id: the current time in milliseconds, in base 36. */
export function newPresetId(now: number = Date.now()): string {
  return now.toString(36);
}
