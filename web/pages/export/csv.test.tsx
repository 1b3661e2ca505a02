import { describe, expect, it } from "vitest";
import { csvField, historyToCsv } from ".";

const HEADER =
  "id,timestamp,favorite,appName,durationSec,charCount,asrText,llmText,promptPresetName,promptSummary,styleSummary";

describe("csvField", () => {
  it.each<[string, unknown, string]>([
    ["plain text unchanged", "hello", "hello"],
    ["a comma quotes the field", "a,b", '"a,b"'],
    ["a double quote is doubled and the field quoted", 'say "hi"', '"say ""hi"""'],
    ["a lone double quote", '"', '""""'],
    ["a line feed stays inside the quotes", "line1\nline2", '"line1\nline2"'],
    ["a carriage return alone is not quoted", "line1\rline2", "line1\rline2"],
    ["CR LF is quoted for its line feed", "a\r\nb", '"a\r\nb"'],
    ["null gives the empty text", null, ""],
    ["nothing gives the empty text", undefined, ""],
    ["the empty text", "", ""],
    ["a number in its standard text", 2.5, "2.5"],
    ["zero", 0, "0"],
    ["false", false, "false"],
    ["Chinese text unchanged", "你好，世界。", "你好，世界。"],
  ])("%s", (_name, value, expected) => {
    expect(csvField(value)).toBe(expected);
  });
});

describe("historyToCsv", () => {
  it("writes the header alone, without a line break, for an empty history", () => {
    expect(historyToCsv([])).toBe(HEADER);
  });

  it("writes one line per record in list order, fields in column order", () => {
    const csv = historyToCsv([
      {
        id: "r1",
        timestamp: 1_760_000_000_000,
        favorite: true,
        appName: "Editor",
        durationSec: 2.5,
        charCount: 6,
        asrText: "hello, world",
        llmText: 'He said "hi"',
        promptPresetName: "Default",
        promptSummary: "two\nlines",
        styleSummary: "carriage\rreturn",
        workMode: "server",
      },
      { id: "r2", timestamp: 1_750_000_000_000, durationSec: 1, charCount: 0, asrText: "x" },
    ]);
    expect(csv).toBe(
      [
        HEADER,
        'r1,1760000000000,true,Editor,2.5,6,"hello, world","He said ""hi""",Default,"two\nlines",carriage\rreturn',
        "r2,1750000000000,false,,1,0,x,,,,",
      ].join("\n"),
    );
  });

  it.each<[string, Record<string, unknown>, string]>([
    ["favorite missing is false", { id: "a" }, "a,,false,,,,,,,,"],
    ["favorite not exactly true is false", { id: "a", favorite: "true" }, "a,,false,,,,,,,,"],
    [
      "empty appName and texts give empty fields",
      { id: "a", appName: "", asrText: "", llmText: null },
      "a,,false,,,,,,,,",
    ],
    ["missing id, timestamp, durationSec and charCount give empty fields", { asrText: "t" }, ",,false,,,,t,,,,"],
  ])("%s", (_name, record, line) => {
    expect(historyToCsv([record])).toBe(`${HEADER}\n${line}`);
  });

  it("has no byte-order mark and no carriage returns of its own", () => {
    const csv = historyToCsv([{ id: "a" }, { id: "b" }]);
    expect(csv.charCodeAt(0)).toBe("i".charCodeAt(0));
    expect(csv).not.toContain("\r");
    expect(csv.endsWith("\n")).toBe(false);
  });
});
