import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SCRIPT_INTERFACE_MISSING } from "../../shell/script-interface";
import { addHistoryRecord, countHistory, deleteHistoryRecord, getStats, listHistory, setHistoryFavorite } from ".";
import { installDispatcherOnly, installNativeShell, removeNativeShell } from "../../test/support/fake-native-shell";

const wire = (value: unknown) => JSON.stringify(value);

const record = {
  id: "7b0c3a52-1f6e-4a43-9f36-0d7c2f1e5a10",
  timestamp: 1_760_000_000_000,
  asrText: "你好世界",
  llmText: "你好，世界。",
  durationSec: 2.5,
  charCount: 6,
  workMode: "server",
};

beforeEach(() => {
  removeNativeShell();
});

afterEach(() => {
  removeNativeShell();
});

describe("listHistory", () => {
  it("sends an empty query by default and returns the list as answered", async () => {
    const shell = installNativeShell().answer("history_list", [record]);
    await expect(listHistory()).resolves.toEqual([record]);
    expect(wire(shell.calls)).toBe(wire([{ command: "history_list", args: { query: {} } }]));
  });

  it("passes the query on unchanged", async () => {
    const shell = installNativeShell().answer("history_list", []);
    await listHistory({ keyword: "会议", favoriteOnly: true, limit: 100, offset: 200 });
    expect(wire(shell.calls)).toBe(
      wire([
        { command: "history_list", args: { query: { keyword: "会议", favoriteOnly: true, limit: 100, offset: 200 } } },
      ]),
    );
  });

  it.each<[string, unknown]>([
    ["null", null],
    ["nothing", undefined],
    ["an object", { records: [record] }],
  ])("turns an answer of %s into an empty list", async (_label, answer) => {
    installNativeShell().answer("history_list", answer === undefined ? () => undefined : answer);
    await expect(listHistory()).resolves.toEqual([]);
  });

  it("answers an empty list and writes one console line when the command fails", async () => {
    installNativeShell().fail("history_list", "no such table: history_records");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(listHistory({ limit: 100 })).resolves.toEqual([]);
    expect(error.mock.calls).toEqual([["[store] listHistory FAILED:", "no such table: history_records"]]);
  });

  it("answers an empty list when the script interface is missing", async () => {
    installDispatcherOnly();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(listHistory()).resolves.toEqual([]);
    expect(error).toHaveBeenCalledTimes(1);
    expect(error.mock.calls[0]?.[0]).toBe("[store] listHistory FAILED:");
    expect(String(error.mock.calls[0]?.[1])).toContain(SCRIPT_INTERFACE_MISSING);
  });
});

describe("countHistory", () => {
  it("returns the count as answered, with the query sent unchanged", async () => {
    const shell = installNativeShell().answer("history_count", 42);
    await expect(countHistory()).resolves.toBe(42);
    await expect(countHistory({ keyword: "todo", favoriteOnly: false, limit: 1 })).resolves.toBe(42);
    expect(wire(shell.calls)).toBe(
      wire([
        { command: "history_count", args: { query: {} } },
        { command: "history_count", args: { query: { keyword: "todo", favoriteOnly: false, limit: 1 } } },
      ]),
    );
  });

  it("answers 0 and writes one console line when the command fails", async () => {
    installNativeShell().fail("history_count", "database disk image is malformed");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(countHistory({ keyword: "x" })).resolves.toBe(0);
    expect(error.mock.calls).toEqual([["[store] countHistory FAILED:", "database disk image is malformed"]]);
  });
});

describe("history writes", () => {
  it("send their commands with the arguments unchanged", async () => {
    const shell = installNativeShell();
    await expect(addHistoryRecord(record)).resolves.toBeUndefined();
    await expect(deleteHistoryRecord(record.id)).resolves.toBeUndefined();
    await expect(setHistoryFavorite(record.id, true)).resolves.toBeUndefined();
    expect(wire(shell.calls)).toBe(
      wire([
        { command: "history_add", args: { record } },
        { command: "history_delete", args: { id: record.id } },
        { command: "history_set_favorite", args: { id: record.id, favorite: true } },
      ]),
    );
  });

  it.each<[string, () => Promise<void>]>([
    ["history_add", () => addHistoryRecord(record)],
    ["history_delete", () => deleteHistoryRecord(record.id)],
    ["history_set_favorite", () => setHistoryFavorite(record.id, false)],
  ])("pass a failure of %s on to the caller unchanged, without logging", async (command, call) => {
    installNativeShell().fail(command, "UNIQUE constraint failed: history_records.id");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(call()).rejects.toBe("UNIQUE constraint failed: history_records.id");
    expect(error).not.toHaveBeenCalled();
  });
});

describe("getStats", () => {
  it("reads the setting stats and returns the totals", async () => {
    const shell = installNativeShell().answer("store_get", (args: { key: string }) =>
      args.key === "stats" ? { totalChars: 1234, totalDurationSec: 618.25 } : null,
    );
    await expect(getStats()).resolves.toEqual({ totalDurationSec: 618.25, totalChars: 1234 });
    expect(shell.calls).toEqual([{ command: "store_get", args: { key: "stats" } }]);
  });

  it.each<[string, unknown, unknown]>([
    ["missing", null, { totalDurationSec: 0, totalChars: 0 }],
    ["absent", undefined, { totalDurationSec: 0, totalChars: 0 }],
    ["a number", 5, { totalDurationSec: 0, totalChars: 0 }],
    ["a list", [1, 2], { totalDurationSec: 0, totalChars: 0 }],
    ["an empty object", {}, { totalDurationSec: 0, totalChars: 0 }],
    ["text totals", { totalDurationSec: "12", totalChars: "3" }, { totalDurationSec: 0, totalChars: 0 }],
    ["fractional characters", { totalDurationSec: 3, totalChars: 2.5 }, { totalDurationSec: 3, totalChars: 0 }],
    ["negative totals", { totalDurationSec: -1.5, totalChars: -5 }, { totalDurationSec: -1.5, totalChars: -5 }],
  ])("stats stored as %s (%j) read as %j", async (_label, stored, expected) => {
    installNativeShell().answer("store_get", stored === undefined ? () => undefined : stored);
    await expect(getStats()).resolves.toEqual(expected);
  });

  it("answers zeros and writes one console line when the read fails", async () => {
    installNativeShell().fail("store_get", "database is locked");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(getStats()).resolves.toEqual({ totalDurationSec: 0, totalChars: 0 });
    expect(error.mock.calls).toEqual([["[store] getStats FAILED:", "database is locked"]]);
  });

  it("hands out a new zero record each time", async () => {
    installNativeShell();
    const first = await getStats();
    const second = await getStats();
    expect(first).toEqual(second);
    expect(first).not.toBe(second);
  });
});
