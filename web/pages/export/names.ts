// File names proposed to the native save dialog and the filters sent with them.

import type { ExportFilter } from "./types";

/** The moment as an ISO-8601 UTC text with milliseconds, ":" and "." turned into "-". */
export function exportTimestamp(date: Date = new Date()): string {
  return date.toISOString().replace(/[:.]/g, "-");
}

/** "murla-" + kind + "-" + stamp + "." + extension; only letters, digits, "-" and ".". */
export function exportFileName(
  kind: "history" | "settings" | "hotwords" | "export",
  stamp: string,
  extension: "json" | "csv" | "zip",
): string {
  return `murla-${kind}-${stamp}.${extension}`;
}

export const JSON_EXPORT_FILTERS: readonly ExportFilter[] = Object.freeze([
  Object.freeze({ name: "JSON Files", extensions: Object.freeze(["json"]) }),
]);

export const CSV_EXPORT_FILTERS: readonly ExportFilter[] = Object.freeze([
  Object.freeze({ name: "CSV Files", extensions: Object.freeze(["csv"]) }),
]);

/** Every JSON file of an export: two-space indentation, no trailing line break. */
export function exportJson(document: unknown): string {
  return JSON.stringify(document, null, 2);
}
