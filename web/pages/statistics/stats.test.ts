import { describe, expect, it } from "vitest";
import {
  valuePieces,
  buildUsageStats,
  formatStatsDuration,
  mergedAppUsage,
  RANGE_OPTIONS,
  rangeStart,
  recordsInRange,
  sortedEntries,
} from "./stats";
import { useTimeZone } from "../../test/support/time-zone";

useTimeZone("Europe/Berlin");

const range = (id: string) => RANGE_OPTIONS.find((r) => r.id === id)!;
const at = (text: string) => new Date(text).getTime();

describe("usage statistics", () => {
  const now = at("2026-03-30T15:00:00+02:00");

  it("counts three records of today as the worked example shows", () => {
    const records = [
      { timestamp: now - 1_000, charCount: 60, durationSec: 12 },
      { timestamp: now - 2_000, charCount: 30, durationSec: 0, asrDurationSec: 8 },
      { timestamp: now - 3_000, isEmpty: true, charCount: 99, durationSec: 50 },
    ];
    const stats = buildUsageStats(recordsInRange(records, range("today"), now), 1);
    expect(stats).toMatchObject({
      totalChars: 90,
      totalDurationSec: 20,
      recordCount: 3,
      avgCharsPerSession: 45,
      avgSpeed: 0,
      savedTimeSec: 120,
      maxDurationSec: 12,
      dailyAvgRecords: 3,
      dailyAvgChars: 90,
    });
    expect([
      formatStatsDuration(stats.totalDurationSec),
      formatStatsDuration(stats.savedTimeSec),
      formatStatsDuration(stats.maxDurationSec),
    ]).toEqual(["20 秒", "2 分 0 秒", "12 秒"]);
  });

  it("has zeros and no lists without history", () => {
    const stats = buildUsageStats([], 0);
    expect(stats).toMatchObject({
      totalChars: 0,
      recordCount: 0,
      totalDurationSec: 0,
      savedTimeSec: 0,
      maxDurationSec: 0,
      dailyAvgRecords: 0,
      dailyAvgChars: 0,
    });
    expect(stats.appUsage.size + stats.workModeCount.size + stats.presetCount.size).toBe(0);
  });

  it("divides the 7-day averages by the active days", () => {
    const records = [
      { timestamp: at("2026-03-30T09:00:00+02:00"), charCount: 10 },
      { timestamp: at("2026-03-28T09:00:00+01:00"), charCount: 30 },
      { timestamp: at("2026-03-28T10:00:00+01:00"), charCount: 20 },
    ];
    const stats = buildUsageStats(recordsInRange(records, range("7d"), now), 7);
    expect([stats.dailyAvgRecords, stats.dailyAvgChars]).toEqual([1.5, 30]);
  });

  it.each([
    // Clocks went forward on 29 March 2026 in Berlin: the day 6 × 24 h back is still 24 March at local midnight.
    ["7d", "2026-03-24T00:00:00+01:00"],
    ["today", "2026-03-30T00:00:00+02:00"],
    ["30d", "2026-03-01T00:00:00+01:00"],
  ])("range %s starts at %s across the daylight-saving change", (id, start) => {
    expect(rangeStart(range(id), now)).toBe(at(start));
  });

  it("skips records that are not objects and never yields NaN from bad fields", () => {
    const records = [
      null,
      7,
      "x",
      [1],
      { timestamp: "soon", charCount: "many", durationSec: "long", asrDurationSec: Number.NaN },
      { timestamp: now, charCount: 5 },
    ];
    const all = buildUsageStats(recordsInRange(records, range("all"), now), 0);
    expect(all.recordCount).toBe(2);
    expect(
      Object.values(all)
        .filter((v) => typeof v === "number")
        .every(Number.isFinite),
    ).toBe(true);
    expect(recordsInRange(records, range("today"), now)).toHaveLength(1);
  });

  it("sorts apps by count, keeps first appearance on ties and lets stored counts raise them under all", () => {
    const records = [{ appName: "B" }, { appId: "com.a" }, { appName: "C" }, { appName: "C" }];
    const computed = buildUsageStats(records, 0).appUsage;
    expect(sortedEntries(computed)).toEqual([
      ["C", 2],
      ["B", 1],
      ["com.a", 1],
    ]);
    expect(sortedEntries(mergedAppUsage(computed, { B: 5, D: 1 }, "all"))).toEqual([
      ["B", 5],
      ["C", 2],
      ["com.a", 1],
      ["D", 1],
    ]);
    expect(sortedEntries(mergedAppUsage(computed, { B: 5 }, "7d"))).toEqual([
      ["C", 2],
      ["B", 1],
      ["com.a", 1],
    ]);
  });

  it.each([
    ["109 小时 38 分", ["109 小时", "38 分"]],
    ["769.2 次 / 25299 字", ["769.2 次 /", "25299 字"]],
    ["12,345 条", ["12,345 条"]],
    ["0 字/分", ["0 字/分"]],
    ["-", ["-"]],
  ])("breaks %j only between %j", (value, pieces) => {
    expect(valuePieces(value)).toEqual(pieces);
  });
});
