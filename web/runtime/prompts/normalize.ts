// Reading stored prompt values into their records. Stored values come from
// the settings table and may be edited by hand, imported or left over from
// older builds, so every reader accepts anything and never throws.

import type { AppPromptMatcher, AppPromptRule, PromptPreset, UserStats } from "./model";

type StoredObject = Readonly<Record<string, unknown>>;

export function isPlainObject(value: unknown): value is StoredObject {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** The stored member `key`, ignoring anything inherited. */
function ownMember(object: StoredObject | undefined, key: string): unknown {
  return object !== undefined && Object.hasOwn(object, key) ? object[key] : undefined;
}

/**
 * A stored scalar as text: strings as they are, numbers, booleans and big
 * integers as their text. Anything else (null, missing, objects, lists) has
 * no text.
 */
function textOf(value: unknown): string | undefined {
  switch (typeof value) {
    case "string":
      return value;
    case "number":
    case "boolean":
    case "bigint":
      return String(value);
    default:
      return undefined;
  }
}

/** The value's member when it has one, else the base's. */
function memberOrBase(value: StoredObject, base: StoredObject | undefined, key: string): unknown {
  const own = ownMember(value, key);
  return own === undefined || own === null ? ownMember(base, key) : own;
}

/** The trimmed text of the value's member, else of the base's; "" when neither has one. */
function trimmedText(value: StoredObject, base: StoredObject | undefined, key: string): string {
  return (textOf(memberOrBase(value, base, key)) ?? "").trim();
}

function textList(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const items: string[] = [];
  for (const item of value) {
    const text = (textOf(item) ?? "").trim();
    if (text !== "") items.push(text);
  }
  return items;
}

function copyRule(rule: AppPromptRule): AppPromptRule {
  return {
    ...rule,
    matcher: {
      applicationNames: [...rule.matcher.applicationNames],
      bundleIds: [...rule.matcher.bundleIds],
      windowTitleIncludes: [...rule.matcher.windowTitleIncludes],
    },
  };
}

function matcherOf(value: StoredObject, base: AppPromptRule | undefined): AppPromptMatcher {
  const stored = ownMember(value, "matcher");
  const own = isPlainObject(stored) ? stored : undefined;
  const baseMatcher = base?.matcher as StoredObject | undefined;
  const list = (key: keyof AppPromptMatcher): string[] => {
    const item = ownMember(own, key);
    return textList(item === undefined || item === null ? ownMember(baseMatcher, key) : item);
  };
  return {
    applicationNames: list("applicationNames"),
    bundleIds: list("bundleIds"),
    windowTitleIncludes: list("windowTitleIncludes"),
  };
}

/**
 * A stored rule over its built-in base: the stored fields first, the base's
 * where the stored ones are missing. A value that is not an object, or one
 * whose id, app id or name ends up empty, gives a copy of the base (null
 * without a base).
 */
export function normalizeAppPromptRule(value: unknown, base?: AppPromptRule): AppPromptRule | null {
  const fallback = base === undefined ? null : copyRule(base);
  if (!isPlainObject(value)) return fallback;
  const baseObject = base as StoredObject | undefined;
  const id = trimmedText(value, baseObject, "id");
  const appId = trimmedText(value, baseObject, "appId");
  const name = trimmedText(value, baseObject, "name");
  if (id === "" || appId === "" || name === "") return fallback;

  const storedPriority = memberOrBase(value, baseObject, "priority");
  const priority = storedPriority === undefined || storedPriority === null ? 0 : Number(storedPriority);
  const storedEnabled = ownMember(value, "enabled");
  const presetId = trimmedText(value, baseObject, "presetId");
  const rule: AppPromptRule = {
    id,
    appId,
    name,
    builtin: ownMember(value, "builtin") === true || base?.builtin === true,
    enabled: typeof storedEnabled === "boolean" ? storedEnabled : base?.enabled === true,
    priority: Number.isFinite(priority) ? priority : 0,
    promptAppend: trimmedText(value, baseObject, "promptAppend"),
    matcher: matcherOf(value, base),
  };
  return presetId === "" ? rule : { ...rule, presetId };
}

/**
 * A stored preset with the fields the loader needs: a non-empty text id, and
 * a name and prompt as text (the base's, else "", where the stored ones are
 * not text). The stored value's own `builtin` flag is not trusted: the caller
 * says whether the preset is built in. Anything else gives null.
 */
export function normalizePromptPreset(value: unknown, builtin: boolean, base?: PromptPreset): PromptPreset | null {
  if (!isPlainObject(value)) return null;
  const id = textOf(ownMember(value, "id"));
  if (id === undefined || id === "") return null;
  return {
    id,
    name: textOf(ownMember(value, "name")) ?? base?.name ?? "",
    builtin,
    systemPrompt: textOf(ownMember(value, "systemPrompt")) ?? base?.systemPrompt ?? "",
  };
}

/** The id of a stored preset or rule entry, as `normalizePromptPreset` reads it; undefined without one. */
export function storedId(value: unknown): string | undefined {
  if (!isPlainObject(value)) return undefined;
  const id = textOf(ownMember(value, "id"));
  return id === undefined || id === "" ? undefined : id;
}

function finiteNumber(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : Number.NaN;
}

function countMap(value: unknown): Record<string, number> {
  const counts: Record<string, number> = {};
  if (!isPlainObject(value)) return counts;
  for (const [rawKey, rawCount] of Object.entries(value)) {
    const key = rawKey.trim();
    const count = finiteNumber(rawCount);
    if (key !== "" && count > 0) counts[key] = Math.round(count);
  }
  return counts;
}

function wholeTotal(value: unknown): number {
  const n = finiteNumber(value);
  return Number.isNaN(n) ? 0 : Math.max(0, Math.round(n));
}

/** The usage statistics with nothing stored: zeros and empty maps. */
export function emptyUserStats(): UserStats {
  return { totalWords: 0, totalSessions: 0, domainWords: {}, appUsageCount: {} };
}

/**
 * The stored "userStats" as a record: totals rounded and at least 0, map
 * entries with a non-empty trimmed key and a finite positive count (rounded),
 * and the two times (rounded) only when above 0. A value that is not an
 * object gives `emptyUserStats`.
 */
export function normalizeUserStats(value: unknown): UserStats {
  if (!isPlainObject(value)) return emptyUserStats();
  const stats: { -readonly [K in keyof UserStats]: UserStats[K] } = {
    totalWords: wholeTotal(ownMember(value, "totalWords")),
    totalSessions: wholeTotal(ownMember(value, "totalSessions")),
    domainWords: countMap(ownMember(value, "domainWords")),
    appUsageCount: countMap(ownMember(value, "appUsageCount")),
  };
  const firstUsedAt = finiteNumber(ownMember(value, "firstUsedAt"));
  const lastUsedAt = finiteNumber(ownMember(value, "lastUsedAt"));
  if (firstUsedAt > 0) stats.firstUsedAt = Math.round(firstUsedAt);
  if (lastUsedAt > 0) stats.lastUsedAt = Math.round(lastUsedAt);
  return stats;
}
