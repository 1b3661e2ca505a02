// What the run-log card shows: the window's diagnostic events by level, and
// the native log file's text with the newest line first.

import type { DiagnosticEvent } from "./ring";

/** The chips: "error" lists errors, "warn" errors and warnings, "all" everything. */
export type RingFilter = "error" | "warn" | "all";

export const RING_FILTERS: readonly { readonly id: RingFilter; readonly label: string; readonly empty: string }[] = [
  { id: "error", label: "错误", empty: "暂无错误" },
  { id: "warn", label: "警告", empty: "暂无警告" },
  { id: "all", label: "全部", empty: "暂无日志" },
];

export function filterRingEvents(events: readonly DiagnosticEvent[], filter: RingFilter): DiagnosticEvent[] {
  if (filter === "error") return events.filter((e) => e.level === "error");
  if (filter === "warn") return events.filter((e) => e.level === "error" || e.level === "warn");
  return events.slice();
}

/** A chip's label, with " (n)" behind it when n is above 0. */
export function ringChipLabel(label: string, count: number): string {
  return count > 0 ? `${label} (${count})` : label;
}

/** The local time of day as hours, minutes and seconds, two digits each. */
export function formatEventClock(time: number): string {
  const at = new Date(time);
  return [at.getHours(), at.getMinutes(), at.getSeconds()].map((n) => String(n).padStart(2, "0")).join(":");
}

/** The log text's lines, newest first, without empty lines. */
export function logLinesNewestFirst(text: string): string[] {
  return text
    .split("\n")
    .filter((line) => line.length > 0)
    .reverse();
}
