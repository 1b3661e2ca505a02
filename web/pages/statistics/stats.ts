// Usage statistics over the stored history records. Records come from the
// store as open JSON objects; anything that is not an object is skipped, and
// fields of the wrong type count as absent, so no result is ever NaN.

export const DAY_MS = 86_400_000;

/** The whole number nearest to x, halves going up. */
export function nearest(x: number): number {
  return Math.floor(x + 0.5);
}

type RecordLike = Readonly<Record<string, unknown>>;

export function isRecordObject(value: unknown): value is RecordLike {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function finiteNumber(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

function presentText(value: unknown): string | undefined {
  return typeof value === "string" && value.length > 0 ? value : undefined;
}

/** The record's speech length in seconds: the hold time, else the recognised, else the audio length. */
export function speechLengthSec(record: RecordLike): number {
  const hold = Math.max(0, finiteNumber(record.durationSec) ?? 0);
  if (hold > 0) return hold;
  const asr = finiteNumber(record.asrDurationSec);
  if (asr !== undefined && asr > 0) return asr;
  const audio = finiteNumber(record.audioDurationSec);
  if (audio !== undefined && audio > 0) return audio;
  return 0;
}

export type RangeId = "today" | "7d" | "30d" | "all";

export interface RangeOption {
  readonly id: RangeId;
  readonly label: string;
  /** Days before today's, in whole days of 86,400,000 ms; none for "all". */
  readonly daysBack?: number;
  readonly days: number;
}

export const RANGE_OPTIONS: readonly RangeOption[] = Object.freeze([
  { id: "today", label: "今天", daysBack: 0, days: 1 },
  { id: "7d", label: "7 天", daysBack: 6, days: 7 },
  { id: "30d", label: "30 天", daysBack: 29, days: 30 },
  { id: "all", label: "全部", days: 0 },
]);

function localMidnight(ms: number): number {
  const date = new Date(ms);
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

/** The first instant of a range at `now`, or undefined for "all". */
export function rangeStart(range: RangeOption, now: number): number | undefined {
  return range.daysBack === undefined ? undefined : localMidnight(now - range.daysBack * DAY_MS);
}

/** The object records in range; a record without a numeric timestamp is in no range but "all". */
export function recordsInRange(records: readonly unknown[], range: RangeOption, now: number): RecordLike[] {
  const start = rangeStart(range, now);
  const result: RecordLike[] = [];
  for (const record of records) {
    if (!isRecordObject(record)) continue;
    if (start !== undefined) {
      const timestamp = finiteNumber(record.timestamp);
      if (timestamp === undefined || timestamp < start) continue;
    }
    result.push(record);
  }
  return result;
}

export interface UsageStats {
  readonly totalChars: number;
  readonly totalDurationSec: number;
  readonly recordCount: number;
  readonly avgCharsPerSession: number;
  readonly avgSpeed: number;
  readonly savedTimeSec: number;
  readonly maxDurationSec: number;
  readonly dailyAvgRecords: number;
  readonly dailyAvgChars: number;
  readonly appUsage: ReadonlyMap<string, number>;
  readonly hourBuckets: readonly number[];
  readonly workModeCount: ReadonlyMap<string, number>;
  readonly presetCount: ReadonlyMap<string, number>;
}

function increment(map: Map<string, number>, key: string): void {
  map.set(key, (map.get(key) ?? 0) + 1);
}

/** Statistics over records already filtered to a range of `rangeDays` days (0 for none). */
export function buildUsageStats(records: readonly RecordLike[], rangeDays: number): UsageStats {
  const activeDays = new Set<string>();
  const hourBuckets = Array.from({ length: 24 }, () => 0);
  const workModeCount = new Map<string, number>();
  const presetCount = new Map<string, number>();
  const appUsage = new Map<string, number>();
  let chars = 0;
  let seconds = 0;
  let longest = 0;
  let nonEmpty = 0;

  for (const record of records) {
    const timestamp = finiteNumber(record.timestamp);
    if (timestamp !== undefined) {
      const date = new Date(timestamp);
      activeDays.add(`${date.getFullYear()}-${date.getMonth()}-${date.getDate()}`);
      hourBuckets[date.getHours()] = (hourBuckets[date.getHours()] ?? 0) + 1;
    }
    const workMode = presentText(record.workMode);
    if (workMode !== undefined) increment(workModeCount, workMode);
    const preset = presentText(record.promptPresetName);
    if (preset !== undefined) increment(presetCount, preset);
    const app = presentText(record.appName) ?? presentText(record.appId);
    if (app !== undefined) increment(appUsage, app);
    if (record.isEmpty === true) continue;
    nonEmpty += 1;
    chars += finiteNumber(record.charCount) ?? 0;
    const length = speechLengthSec(record);
    seconds += length;
    longest = Math.max(longest, length);
  }

  const active = Math.max(1, activeDays.size);
  const divisor = rangeDays > 0 ? Math.min(rangeDays, active) : active;
  const recordCount = records.length;
  return {
    totalChars: chars,
    totalDurationSec: nearest(seconds),
    recordCount,
    avgCharsPerSession: nonEmpty > 0 ? nearest(chars / nonEmpty) : 0,
    avgSpeed: seconds > 60 ? nearest(chars / (seconds / 60)) : 0,
    savedTimeSec: nearest(chars / 50) * 60,
    maxDurationSec: nearest(longest),
    dailyAvgRecords: nearest((recordCount / divisor) * 10) / 10,
    dailyAvgChars: nearest(chars / divisor),
    appUsage,
    hourBuckets,
    workModeCount,
    presetCount,
  };
}

/** The application counts shown: for "all", stored counts replace smaller computed ones and add missing apps. */
export function mergedAppUsage(
  computed: ReadonlyMap<string, number>,
  stored: Readonly<Record<string, number>>,
  rangeId: RangeId,
): Map<string, number> {
  const merged = new Map(computed);
  if (rangeId !== "all") return merged;
  for (const [name, count] of Object.entries(stored)) {
    if (count > (merged.get(name) ?? 0)) merged.set(name, count);
  }
  return merged;
}

/** Entries by count, largest first; ties keep the order of first appearance. */
export function sortedEntries(map: ReadonlyMap<string, number>): [string, number][] {
  return [...map.entries()].sort((a, b) => b[1] - a[1]);
}

const WORK_MODE_LABELS: Readonly<Record<string, string>> = { server: "服务器", cloud_api: "云 API", local: "本地" };

export function workModeLabel(mode: string): string {
  return Object.hasOwn(WORK_MODE_LABELS, mode) ? (WORK_MODE_LABELS[mode] ?? mode) : mode;
}

/** Days of use since `firstUsedAt`: at least 1. */
export function daysOfUse(firstUsedAt: number, now: number): number {
  return Math.max(1, Math.ceil(Math.abs(now - firstUsedAt) / DAY_MS));
}

/** Whole seconds as "12 秒", "2 分 0 秒" or "1 小时 5 分". */
export function formatStatsDuration(t: number): string {
  if (t < 60) return `${t} 秒`;
  if (t < 3600) return `${Math.floor(t / 60)} 分 ${t % 60} 秒`;
  return `${Math.floor(t / 3600)} 小时 ${Math.floor((t % 3600) / 60)} 分`;
}

export interface PeriodTile {
  readonly label: string;
  readonly sum: number;
  readonly percent: number;
}

const PERIODS: readonly [string, number][] = [
  ["凌晨", 0],
  ["上午", 6],
  ["下午", 12],
  ["晚上", 18],
];

/** The four six-hour periods with their sums and shares of the total. */
export function periodTiles(hourBuckets: readonly number[]): PeriodTile[] {
  const sums = PERIODS.map(([, first]) => hourBuckets.slice(first, first + 6).reduce((a, b) => a + b, 0));
  const total = sums.reduce((a, b) => a + b, 0) || 1;
  return PERIODS.map(([label], index) => {
    const sum = sums[index] ?? 0;
    return { label, sum, percent: nearest((sum / total) * 100) };
  });
}

/** Column height in pixels of an hour with `count` uses when the busiest hour has `top`. */
export function hourColumnHeight(count: number, top: number): number {
  return Math.max(count > 0 ? 4 : 1, (count / Math.max(1, top)) * 60);
}

/** Bar width in percent of the track, against the first (largest) row. */
export function barPercent(count: number, firstCount: number): number {
  return Math.max(firstCount > 0 ? (count / firstCount) * 100 : 0, 3);
}

/**
 * A shown value in the pieces a line may break between: each number with
 * the unit after it, a "/" with what comes before it ("109 小时", "38 分";
 * "769.2 次 /", "25299 字"), so that a narrow column never parts a number
 * from its unit.
 */
export function valuePieces(value: string): string[] {
  const pieces: string[] = [];
  for (const word of value.split(/\s+/).filter((w) => w !== "")) {
    const startsNumber = /^[-+]?\d/.test(word);
    if (pieces.length > 0 && !startsNumber) pieces[pieces.length - 1] += ` ${word}`;
    else pieces.push(word);
  }
  return pieces;
}
