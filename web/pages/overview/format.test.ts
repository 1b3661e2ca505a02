import { describe, expect, it } from "vitest";
import { averageSpeed, formatCount, formatDurationTile, savedTypingSec } from "./format";

describe("overview formats", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1_000, "1.0千"],
    [1_049, "1.0千"],
    [1_050, "1.1千"],
    [1_450, "1.5千"],
    [9_999, "10.0千"],
    [10_000, "1.0万"],
    [12_345, "1.2万"],
    [14_500, "1.5万"],
  ])("count %d reads %s", (n, text) => {
    expect(formatCount(n)).toBe(text);
  });

  it.each([
    [7_260, { value: "2", unit: "小时", value2: "1", unit2: "分钟" }],
    [59, { value: "1", unit: "分钟" }],
    [3_600, { value: "1", unit: "小时" }],
    [29, { value: "0", unit: "分钟" }],
    [savedTypingSec(12_345), { value: "4", unit: "小时", value2: "7", unit2: "分钟" }],
  ])("duration of %d s", (seconds, tile) => {
    expect(formatDurationTile(seconds)).toEqual(tile);
  });

  it.each([
    [12_345, 7_260, 102],
    [500, 59, 0],
    [500, 60, 0],
  ])("speed of %d characters in %d s is %d", (chars, seconds, speed) => {
    expect(averageSpeed(chars, seconds)).toBe(speed);
  });
});
