import { describe, expect, it } from "vitest";
import { groupByDay, providerLabel, timingFacts } from "./model";
import { useTimeZone } from "../../test/support/time-zone";

useTimeZone("Europe/Berlin");

const at = (text: string) => new Date(text).getTime();

describe("history rules", () => {
  it("orders day groups today, then older days newest first", () => {
    const now = at("2026-12-16T10:00:00+01:00");
    const groups = groupByDay(
      [
        { id: "a", timestamp: at("2026-10-09T08:00:00+02:00") },
        { id: "b", timestamp: now - 1000 },
        { id: "c", timestamp: at("2026-10-10T08:00:00+02:00") },
      ],
      now,
    );
    expect(groups.map((g) => g.label)).toEqual(["今天 · 12月16日", "2026年10月10日", "2026年10月9日"]);
  });

  it.each([
    ["qwen", "QWEN3-ASR-FLASH", "qwen3-asr-flash"],
    ["qwen", "custom", "qwen3-asr-flash · custom"],
    ["other", " m ", "other · m"],
    [undefined, "m", "m"],
    [undefined, "  ", undefined],
  ])("provider %s with model %j reads %j", (provider, model, label) => {
    expect(providerLabel(provider, model)).toBe(label);
  });

  it("shows timing facts with zeros for non-numeric times", () => {
    expect(timingFacts({ durationSec: 2.25, asrMs: 800, llmMs: 450 })).toBe(
      "语音长度 2.3s | 识别 1.3s (ASR 800ms + LLM 450ms)",
    );
    expect(timingFacts({ asrMs: "x", llmMs: null })).toBe("语音长度 0.0s | 识别 0.0s (ASR 0ms + LLM 0ms)");
  });
});
