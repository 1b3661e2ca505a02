// The diagnostic event ring of one window's script context: the interesting
// recent events of this window, newest first, kept in memory only (a reload
// starts it empty). Web modules record events here instead of writing to the
// native diagnostic log; the diagnostics tab lists the main window's ring.

/** One recorded event. */
export interface DiagnosticEvent {
  /** Milliseconds since the epoch, when it was logged. */
  readonly time: number;
  /** "error", "warn", "info", ... */
  readonly level: string;
  /** The module that logged it: "audio", "overlay", "window", "promise", "backend", "websocket", "recorder", ... */
  readonly source: string;
  readonly message: string;
  readonly detail?: unknown;
}

/** The ring keeps this many events; older ones are dropped. */
export const DIAGNOSTIC_RING_SIZE = 120;

const WEBSOCKET_MARKERS = ["连接关闭", "连接超时", "发送 start 失败", "发送 stop 失败"] as const;
const RECORDER_MARKERS = [
  "开始录音",
  "停止录音",
  "进入 processing",
  "收到 final",
  "外部文本注入成功",
  "外部文本注入失败",
  "处理超时",
  "展示兜底卡片",
] as const;

/**
 * Whether an event enters the ring: every error and warning, everything from
 * "backend", and from "websocket" and "recorder" only the messages that mark
 * a step of a session.
 */
export function shouldKeepDiagnosticEvent(level: string, source: string, message: string): boolean {
  if (level === "error" || level === "warn" || source === "backend") return true;
  if (source === "websocket") return WEBSOCKET_MARKERS.some((marker) => message.includes(marker));
  if (source === "recorder") return RECORDER_MARKERS.some((marker) => message.includes(marker));
  return false;
}

export interface DiagnosticRing {
  logDiagnostic(level: string, source: string, message: string, detail?: unknown): void;
  /** The ring, newest first (a copy). */
  getDiagnosticEvents(): DiagnosticEvent[];
}

export interface DiagnosticRingOptions {
  readonly now?: () => number;
  readonly console?: Pick<Console, "error" | "warn">;
}

export function createDiagnosticRing(options: DiagnosticRingOptions = {}): DiagnosticRing {
  const now = options.now ?? (() => Date.now());
  const out = options.console ?? console;
  const events: DiagnosticEvent[] = [];

  return {
    logDiagnostic(level, source, message, detail) {
      const event: DiagnosticEvent =
        detail === undefined
          ? { time: now(), level, source, message }
          : { time: now(), level, source, message, detail };
      if (shouldKeepDiagnosticEvent(level, source, message)) {
        events.unshift(event);
        if (events.length > DIAGNOSTIC_RING_SIZE) events.length = DIAGNOSTIC_RING_SIZE;
      }
      const line = `[${source}] ${message}`;
      const print = level === "error" ? out.error : level === "warn" ? out.warn : undefined;
      if (print === undefined) return;
      if (detail === undefined) print.call(out, line);
      else print.call(out, line, detail);
    },
    getDiagnosticEvents() {
      return events.slice();
    },
  };
}
