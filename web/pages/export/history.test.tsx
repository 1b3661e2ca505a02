import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { exportHistory, exportTimestamp } from ".";
import { installNativeShell, removeNativeShell, type FakeNativeShell } from "../../test/support/fake-native-shell";

const wire = (value: unknown) => JSON.stringify(value);
const MOMENT = new Date("2026-01-02T03:04:05.678Z");

const records = [
  { id: "r1", timestamp: 1_760_000_000_000, asrText: "abc one", favorite: true },
  { id: "r2", timestamp: 1_750_000_000_000, asrText: "two, abc" },
];

function savedPayload(shell: FakeNativeShell): Record<string, unknown> {
  const saves = shell.calls.filter((c) => c.command === "save_text_export");
  expect(saves).toHaveLength(1);
  return saves[0]!.args.payload as Record<string, unknown>;
}

beforeEach(() => {
  removeNativeShell();
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(MOMENT);
});

afterEach(() => {
  removeNativeShell();
});

describe("exportTimestamp", () => {
  it.each<[string, string]>([
    ["2026-01-02T03:04:05.678Z", "2026-01-02T03-04-05-678Z"],
    ["2026-01-02T03:04:05.000Z", "2026-01-02T03-04-05-000Z"],
    ["1999-12-31T23:59:59.999Z", "1999-12-31T23-59-59-999Z"],
  ])("%s gives %s", (iso, stamp) => {
    expect(exportTimestamp(new Date(iso))).toBe(stamp);
  });

  it("stamps the current moment by default", () => {
    expect(exportTimestamp()).toBe("2026-01-02T03-04-05-678Z");
  });
});

describe("exportHistory", () => {
  it("exports every record matching the keyword with its count, as two-space JSON", async () => {
    const shell = installNativeShell()
      .answer("history_list", records)
      .answer("history_count", 2)
      .answer("save_text_export", "/home/user/murla-history.json");

    await expect(exportHistory({ keyword: "abc" })).resolves.toEqual({
      canceled: false,
      filePath: "/home/user/murla-history.json",
    });

    expect(wire(shell.calls.slice(0, 2))).toBe(
      wire([
        { command: "history_list", args: { query: { keyword: "abc" } } },
        { command: "history_count", args: { query: { keyword: "abc" } } },
      ]),
    );
    const payload = savedPayload(shell);
    expect(payload.defaultPath).toBe("murla-history-2026-01-02T03-04-05-678Z.json");
    expect(payload.filters).toEqual([{ name: "JSON Files", extensions: ["json"] }]);
    expect(payload.content).toBe(
      [
        "{",
        '  "exportedAt": "2026-01-02T03:04:05.678Z",',
        '  "filters": {',
        '    "keyword": "abc",',
        '    "favoriteOnly": false',
        "  },",
        '  "total": 2,',
        '  "records": [',
        "    {",
        '      "id": "r1",',
        '      "timestamp": 1760000000000,',
        '      "asrText": "abc one",',
        '      "favorite": true',
        "    },",
        "    {",
        '      "id": "r2",',
        '      "timestamp": 1750000000000,',
        '      "asrText": "two, abc"',
        "    }",
        "  ]",
        "}",
      ].join("\n"),
    );
  });

  it("writes an empty history as total 0 and no records", async () => {
    const shell = installNativeShell().answer("history_list", []).answer("history_count", 0);
    await exportHistory();
    expect(savedPayload(shell).content).toBe(
      '{\n  "exportedAt": "2026-01-02T03:04:05.678Z",\n  "filters": {\n    "keyword": "",\n    "favoriteOnly": false\n  },\n  "total": 0,\n  "records": []\n}',
    );
  });

  it("exports history reads that fail as an empty history", async () => {
    const shell = installNativeShell()
      .fail("history_list", "database is locked")
      .fail("history_count", "database is locked");
    vi.spyOn(console, "error").mockImplementation(() => {});
    await exportHistory({ keyword: "x" });
    expect(JSON.parse(savedPayload(shell).content as string)).toMatchObject({ total: 0, records: [] });
  });

  it("passes the favourites flag to both reads and into the filters", async () => {
    const shell = installNativeShell().answer("history_list", []).answer("history_count", 0);
    await exportHistory({ favoriteOnly: true });
    expect(wire(shell.calls.slice(0, 2).map((c) => c.args))).toBe(
      wire([{ query: { favoriteOnly: true } }, { query: { favoriteOnly: true } }]),
    );
    expect(JSON.parse(savedPayload(shell).content as string).filters).toEqual({ keyword: "", favoriteOnly: true });
  });

  it("writes the CSV form with the CSV name and filter and only the records", async () => {
    const shell = installNativeShell().answer("history_list", records).answer("history_count", 2);
    await exportHistory({ keyword: "abc" }, "csv");
    const payload = savedPayload(shell);
    expect(payload.defaultPath).toBe("murla-history-2026-01-02T03-04-05-678Z.csv");
    expect(payload.filters).toEqual([{ name: "CSV Files", extensions: ["csv"] }]);
    expect(payload.content).toBe(
      [
        "id,timestamp,favorite,appName,durationSec,charCount,asrText,llmText,promptPresetName,promptSummary,styleSummary",
        "r1,1760000000000,true,,,,abc one,,,,",
        'r2,1750000000000,false,,,,"two, abc",,,,',
      ].join("\n"),
    );
  });

  it.each<[string, unknown, { canceled: boolean; filePath: string | null }]>([
    ["a path is saved", "/tmp/out/murla-history.json", { canceled: false, filePath: "/tmp/out/murla-history.json" }],
    ["null is a cancelled dialog", null, { canceled: true, filePath: null }],
    ["the empty text is a cancelled dialog", "", { canceled: true, filePath: null }],
  ])("maps the native answer: %s", async (_name, answer, result) => {
    installNativeShell().answer("history_list", []).answer("history_count", 0).answer("save_text_export", answer);
    await expect(exportHistory()).resolves.toEqual(result);
  });

  it("rejects with the native error text", async () => {
    installNativeShell()
      .answer("history_list", [])
      .answer("history_count", 0)
      .fail("save_text_export", "导出文件名无效");
    await expect(exportHistory()).rejects.toBe("导出文件名无效");
  });

  it("answers as a cancelled dialog in a plain browser", async () => {
    await expect(exportHistory({ keyword: "abc" }, "csv")).resolves.toEqual({ canceled: true, filePath: null });
  });
});
