// Literal find-and-replace over a dictation's final text.

import { newReplacementRuleId, type TextReplacementRule } from "./model";

/**
 * Applies the rules in list order. A rule takes part when its `enabled` is
 * true, its `from` is a non-empty text and its `to` is a text. Each one
 * replaces every occurrence of `from`, found left to right without overlap,
 * in the text as the earlier rules left it. The search is literal and
 * case-sensitive, and `to` is inserted as it stands ("$&" has no meaning there);
 * an empty `to` deletes the matches.
 */
export function applyReplacementRules(text: string, rules: readonly unknown[]): string {
  let result = text;
  for (const rule of rules) {
    if (rule === null || typeof rule !== "object") continue;
    const { from, to, enabled } = rule as Partial<Record<keyof TextReplacementRule, unknown>>;
    if (enabled !== true || typeof from !== "string" || from === "" || typeof to !== "string") continue;
    result = result.split(from).join(to);
  }
  return result;
}

/**
 * Rules as the replacements tab shows them: a rule without an id gets a new
 * one, and a rule whose `enabled` is not false counts as enabled. Missing
 * texts read as empty.
 */
export function normalizeReplacementRules(rules: readonly unknown[]): TextReplacementRule[] {
  const result: TextReplacementRule[] = [];
  for (const rule of rules) {
    if (rule === null || typeof rule !== "object" || Array.isArray(rule)) continue;
    const { id, from, to, enabled } = rule as Partial<Record<keyof TextReplacementRule, unknown>>;
    result.push({
      id: typeof id === "string" && id !== "" ? id : newReplacementRuleId(),
      from: typeof from === "string" ? from : "",
      to: typeof to === "string" ? to : "",
      enabled: enabled !== false,
    });
  }
  return result;
}

/**
 * Adds a rule from the two typed fields, both trimmed. A blank `from` gives
 * null (nothing happens, the fields stay). A rule with exactly the same
 * `from` leaves the list as it is; otherwise the new enabled rule goes last.
 * In both cases the fields are to be cleared.
 */
export function addReplacementRule(
  rules: readonly TextReplacementRule[],
  fromInput: string,
  toInput: string,
): readonly TextReplacementRule[] | null {
  const from = fromInput.trim();
  if (from === "") return null;
  if (rules.some((rule) => rule.from === from)) return rules;
  return [...rules, { id: newReplacementRuleId(), from, to: toInput.trim(), enabled: true }];
}

/** Flips `enabled` of the rule with this id. */
export function toggleReplacementRule(rules: readonly TextReplacementRule[], id: string): TextReplacementRule[] {
  return rules.map((rule) => (rule.id === id ? { ...rule, enabled: !rule.enabled } : rule));
}

/** Removes the rule with this id. */
export function removeReplacementRule(rules: readonly TextReplacementRule[], id: string): TextReplacementRule[] {
  return rules.filter((rule) => rule.id !== id);
}
