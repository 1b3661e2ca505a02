import { describe, expect, it } from "vitest";
import { groupByDay, historyList, providerLabel, recordName, timingFacts } from "./model";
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

  it.each([
    [
      { timestamp: at("2026-10-09T08:05:00+02:00"), llmText: "第一行\n\n  第二行很长很长很长很长很长很长很长" },
      "08:05 第一行 第二行很长很长很长很长很",
    ],
    [{ timestamp: at("2026-10-09T08:05:00+02:00"), asrText: "😀 emoji counts as one" }, "08:05 😀 emoji counts a"],
    [{ timestamp: at("2026-10-09T08:05:00+02:00"), asrText: "有文字", isEmpty: true }, "08:05 无有效声音"],
    [{ asrText: "无时间" }, "--:-- 无时间"],
  ])("names the record %j as %j", (record, name) => {
    expect(recordName(record)).toBe(name);
  });

  it("lists each day's heading before its records, with where each day's lines are", () => {
    const { items, days } = historyList([
      { label: "今天 · 12月16日", records: [{ id: "a" }, { id: 7 }] },
      { label: "2026年10月9日", records: [{ asrText: "无 id" }] },
    ]);
    expect(items.map((item) => [item.kind, item.key, item.group, item.kind === "record" ? item.place : null])).toEqual([
      ["day", "day:今天 · 12月16日", 0, null],
      ["record", "id:a", 0, 0],
      ["record", "id:7", 0, 1],
      ["day", "day:2026年10月9日", 1, null],
      ["record", "at:4", 1, 0],
    ]);
    expect(days).toEqual([
      { heading: 0, first: 1, last: 2 },
      { heading: 3, first: 4, last: 4 },
    ]);
  });
});
