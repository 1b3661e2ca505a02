import { describe, expect, it } from "vitest";
import { barColor, micLevelOf, microphoneLabel, rootMeanSquare, retentionOf } from "./rules";

describe("microphone list label", () => {
  it.each([
    ["MacBook Pro 麦克风 (05ac:8103)", "abcdefghij", "MacBook Pro 麦克风"],
    ["USB Mic  ( 0D8C:0014 )  ", "abcdefghij", "USB Mic"],
    ["Mic (built-in)", "abcdefghij", "Mic (built-in)"],
    ["", "abcdefghij", "麦克风 abcdefgh"],
    ["(1234:abcd)", "xy", "麦克风 xy"],
  ])("%j lists as %j", (name, id, label) => {
    expect(microphoneLabel(name, id)).toBe(label);
  });
});

describe("microphone test level", () => {
  it.each([
    [0, "silent"],
    [0.001, "silent"],
    [0.002, "low"],
    [0.01, "low"],
    [0.02, "normal"],
    [0.5, "normal"],
  ])("a peak of %d reads %s", (peak, level) => {
    expect(micLevelOf(peak)).toBe(level);
  });

  it("reads each byte as (byte - 128) / 128", () => {
    expect(rootMeanSquare(new Uint8Array(128).fill(128))).toBe(0);
    expect(rootMeanSquare(Uint8Array.from({ length: 128 }, (_, i) => (i % 2 === 0 ? 192 : 64)))).toBeCloseTo(0.5);
  });
});

describe("stored choices", () => {
  it.each([
    [7, 7],
    [30, 30],
    [45, undefined],
    ["30", undefined],
  ])("log retention %j is taken as %j", (stored, taken) => {
    expect(retentionOf(stored)).toBe(taken);
  });
});

describe("overlay preview colours", () => {
  it.each([
    ["black-white", 5, 12, "#f1f5f9"],
    ["black-rainbow", 0, 12, "hsl(140 95% 58%)"],
    ["black-rainbow", 11, 12, "hsl(30 95% 58%)"],
    // a = 0.5 rounds 55 up and gives the lightest bar.
    ["black-rainbow", 1, 3, "hsl(85 95% 64%)"],
    ["black-blue", 0, 24, "hsl(190 90% 55%)"],
    ["black-blue", 0, 1, "hsl(190 90% 55%)"],
  ] as const)("%s bar %d of %d is %s", (theme, i, n, colour) => {
    expect(barColor(theme, i, n)).toBe(colour);
  });
});
