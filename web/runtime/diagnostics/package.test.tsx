import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  addPickedImages,
  filterRingEvents,
  formatEventClock,
  logLinesNewestFirst,
  loadDiagnosticsPreview,
  packDiagnostics,
  ringChipLabel,
  validateDiagnosticImages,
  type DiagnosticEvent,
} from ".";
import { installNativeShell, removeNativeShell, type FakeNativeShell } from "../../test/support/fake-native-shell";

const MB = 1024 * 1024;
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2]);
const png = (name: string) => new File([PNG], name, { type: "image/png" });
/** File facts without the bytes, for the size rules. */
const facts = (name: string, size: number, type = "image/png") => ({ name, size, type });

let shell: FakeNativeShell;

beforeEach(() => {
  shell = installNativeShell("main");
});

afterEach(() => {
  removeNativeShell();
});

describe("validateDiagnosticImages", () => {
  it("collects every message in order", () => {
    const files = [
      facts("a.png", 6 * MB),
      facts("b.txt", 1, "text/plain"),
      ...Array.from({ length: 4 }, (_, i) => facts(`${i}.png`, 4 * MB)),
    ];
    expect(validateDiagnosticImages(files)).toEqual({
      valid: false,
      errors: ["最多上传 5 张截图。", "截图总大小不能超过 20MB。", "图片 a.png 超过 5MB。", "文件 b.txt 不是图片。"],
    });
  });

  it("passes at the limits exactly", () => {
    expect(
      validateDiagnosticImages([
        facts("a.png", 5 * MB),
        ...Array.from({ length: 3 }, () => facts("b.jpg", 5 * MB, "image/jpeg")),
      ]),
    ).toEqual({ valid: true, errors: [] });
  });

  it("picking seven files keeps the first five images", () => {
    const picked = [
      facts("1", 1),
      facts("x", 1, "application/pdf"),
      ...["2", "3", "4", "5", "6", "7"].map((n) => facts(n, 1)),
    ];
    expect(addPickedImages([], picked).map((f) => f.name)).toEqual(["1", "2", "3", "4", "5"]);
    expect(addPickedImages([facts("0", 1)], picked).map((f) => f.name)).toEqual(["0", "1", "2", "3", "4"]);
  });
});

describe("packDiagnostics", () => {
  const NOW = () => new Date("2026-03-04T23:30:00.000Z");

  it("writes the archive, proposes the dated name and copies it to the chosen path", async () => {
    shell
      .answer("create_diagnostics_zip", "/data/diagnostics/diagnostics-20260305-073000-000.zip")
      .answer("plugin:dialog|save", "/home/me/out.zip");
    await expect(
      packDiagnostics({ description: "  粘贴失败  ", issueOccurrence: "today", images: [png("shot.png")] }, NOW),
    ).resolves.toEqual({
      saved: true,
      destination: "/home/me/out.zip",
    });
    expect(shell.calls.map((c) => [c.command, c.args])).toEqual([
      [
        "create_diagnostics_zip",
        {
          data: {
            description: "粘贴失败",
            issueOccurrence: "today",
            images: [{ name: "shot.png", type: "image/png", size: 10, data: Array.from(PNG) }],
          },
        },
      ],
      [
        "plugin:dialog|save",
        {
          options: {
            defaultPath: "murla-diagnostics-2026-03-04.zip",
            filters: [{ name: "诊断包", extensions: ["zip"] }],
          },
        },
      ],
      [
        "copy_diagnostics_zip",
        { source: "/data/diagnostics/diagnostics-20260305-073000-000.zip", destination: "/home/me/out.zip" },
      ],
    ]);
  });

  it("a cancelled save dialog ends quietly without copying", async () => {
    shell.answer("create_diagnostics_zip", "/data/diagnostics/d.zip").answer("plugin:dialog|save", null);
    await expect(packDiagnostics({ description: "d", issueOccurrence: "older", images: [] }, NOW)).resolves.toEqual({
      saved: false,
    });
    expect(shell.commands()).toEqual(["create_diagnostics_zip", "plugin:dialog|save"]);
  });

  it.each([
    [{ description: "  \n ", images: [] }, "请先描述问题现象和影响。"],
    [
      { description: "d", images: [new File([new Uint8Array(6 * MB)], "big.png", { type: "image/png" })] },
      "图片 big.png 超过 5MB。",
    ],
  ])("refuses before calling anything: %#", async (input, text) => {
    await expect(packDiagnostics({ issueOccurrence: "today", ...input })).rejects.toThrow(text);
    expect(shell.calls).toEqual([]);
  });

  it("passes the native error texts on", async () => {
    shell.answer("create_diagnostics_zip", null);
    await expect(packDiagnostics({ description: "d", issueOccurrence: "today", images: [] })).rejects.toThrow(
      "Failed to create diagnostics zip",
    );
    shell.fail("create_diagnostics_zip", "诊断目录不能是符号链接");
    await expect(packDiagnostics({ description: "d", issueOccurrence: "today", images: [] })).rejects.toBe(
      "诊断目录不能是符号链接",
    );
  });
});

describe("loadDiagnosticsPreview", () => {
  it("asks for the window and counts a null answer as a failure", async () => {
    shell.answer("get_diagnostics_preview", null);
    await expect(loadDiagnosticsPreview("within_1h")).rejects.toThrow("Failed to collect diagnostics preview");
    expect(shell.calls).toEqual([
      { command: "get_diagnostics_preview", args: { data: { issueOccurrence: "within_1h" } } },
    ]);
  });
});

describe("run log", () => {
  const event = (level: string, message: string): DiagnosticEvent => ({ time: 0, level, source: "s", message });

  it("filters the ring by chip and labels the chips with their counts", () => {
    const events = [event("info", "i"), event("warn", "w"), event("error", "e")];
    expect(filterRingEvents(events, "error").map((e) => e.message)).toEqual(["e"]);
    expect(filterRingEvents(events, "warn").map((e) => e.message)).toEqual(["w", "e"]);
    expect(filterRingEvents(events, "all")).toHaveLength(3);
    expect(ringChipLabel("错误", 0)).toBe("错误");
    expect(ringChipLabel("错误", 2)).toBe("错误 (2)");
  });

  it("shows the log newest first without empty lines, and times as local hh:mm:ss", () => {
    expect(logLinesNewestFirst("a\n\nb\n")).toEqual(["b", "a"]);
    expect(formatEventClock(new Date(2026, 0, 2, 3, 4, 5).getTime())).toBe("03:04:05");
  });
});
