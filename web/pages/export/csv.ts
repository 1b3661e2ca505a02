// The CSV form of the history export.

import type { HistoryRecord } from "../../shell/native-bridge";

export const HISTORY_CSV_COLUMNS = Object.freeze([
  "id",
  "timestamp",
  "favorite",
  "appName",
  "durationSec",
  "charCount",
  "asrText",
  "llmText",
  "promptPresetName",
  "promptSummary",
  "styleSummary",
] as const);

/**
 * One CSV field: the value's text (null or nothing gives the empty text),
 * quoted with inner quotes doubled when it holds a double quote, a comma or a
 * line feed. A carriage return alone is written as it is.
 */
export function csvField(value: unknown): string {
  const text = value === null || value === undefined ? "" : String(value);
  if (!/[",\n]/.test(text)) return text;
  return `"${text.replace(/"/g, '""')}"`;
}

function recordLine(record: HistoryRecord): string {
  return [
    record.id,
    record.timestamp,
    record.favorite === true ? "true" : "false",
    record.appName,
    record.durationSec,
    record.charCount,
    record.asrText,
    record.llmText,
    record.promptPresetName,
    record.promptSummary,
    record.styleSummary,
  ]
    .map(csvField)
    .join(",");
}

/** The header line and one line per record, joined by line feeds, nothing after the last line. */
export function historyToCsv(records: readonly HistoryRecord[]): string {
  return [HISTORY_CSV_COLUMNS.join(","), ...records.map(recordLine)].join("\n");
}
