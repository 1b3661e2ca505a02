import { describe, expect, it, vi } from "vitest";
import {
  createDiagnosticRing,
  DIAGNOSTIC_RING_SIZE,
  getDiagnosticEvents,
  logDiagnostic,
  shouldKeepDiagnosticEvent,
} from ".";

function quietConsole() {
  return { error: vi.fn(), warn: vi.fn() };
}

describe("diagnostic event ring", () => {
  it("keeps errors, warnings, backend events and the marked websocket and recorder steps", () => {
    const cases: Array<[level: string, source: string, message: string, kept: boolean]> = [
      ["error", "audio", "capture failed", true],
      ["warn", "overlay", "late frame", true],
      ["info", "backend", "health ok", true],
      ["info", "audio", "worklet started", false],
      ["info", "websocket", "连接超时 after 10 s", true],
      ["info", "websocket", "连接关闭", true],
      ["info", "websocket", "发送 stop 失败: closed", true],
      ["info", "websocket", "connected", false],
      ["info", "recorder", "收到 final (12 chars)", true],
      ["info", "recorder", "展示兜底卡片", true],
      ["info", "recorder", "tick", false],
      ["info", "window", "连接超时", false],
      ["debug", "Backend", "case matters", false],
    ];
    for (const [level, source, message, kept] of cases) {
      expect(shouldKeepDiagnosticEvent(level, source, message), `${level} ${source} ${message}`).toBe(kept);
    }
  });

  it("holds the newest 120 events, newest first, with their time and detail", () => {
    let clock = 1_000;
    const ring = createDiagnosticRing({ now: () => clock++, console: quietConsole() });
    ring.logDiagnostic("info", "audio", "not kept");
    for (let i = 1; i <= DIAGNOSTIC_RING_SIZE + 1; i += 1) ring.logDiagnostic("warn", "audio", `event ${i}`, { i });
    const events = ring.getDiagnosticEvents();
    expect(events).toHaveLength(120);
    expect(events[0]).toEqual({
      time: 1_121,
      level: "warn",
      source: "audio",
      message: "event 121",
      detail: { i: 121 },
    });
    expect(events[119]?.message).toBe("event 2");
    events.length = 0;
    expect(ring.getDiagnosticEvents()).toHaveLength(120);
  });

  it("prints errors and warnings to the console with their source and nothing else", () => {
    const out = quietConsole();
    const ring = createDiagnosticRing({ console: out });
    ring.logDiagnostic("error", "window", "Uncaught error", { filename: "a.js", lineno: 1, colno: 2 });
    ring.logDiagnostic("warn", "audio", "slow");
    ring.logDiagnostic("info", "backend", "kept but not printed");
    expect(out.error.mock.calls).toEqual([["[window] Uncaught error", { filename: "a.js", lineno: 1, colno: 2 }]]);
    expect(out.warn.mock.calls).toEqual([["[audio] slow"]]);
  });

  it("gives each window one ring shared by its modules", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    logDiagnostic("error", "promise", "Unhandled promise rejection", { reason: "boom" });
    expect(getDiagnosticEvents()[0]).toMatchObject({ source: "promise", detail: { reason: "boom" } });
  });
});
