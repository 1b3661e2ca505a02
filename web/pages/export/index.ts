// The export operations of the main window: each composes its documents,
// proposes a stamped file name and lets the native side ask for the
// destination and write the file. The module keeps no state; every failure
// except the backend's hotword list reaches the calling page, which decides
// what to show.

import { saveFullExport } from "../../shell/native-bridge";
import type { HistoryQuery } from "../../runtime/settings";
import { historyToCsv } from "./csv";
import { buildHistoryExport, buildHotwordsExport, buildSettingsExport, fullExportManifest } from "./documents";
import { CSV_EXPORT_FILTERS, JSON_EXPORT_FILTERS, exportFileName, exportJson, exportTimestamp } from "./names";
import { exportResultFromPath, saveTextFile } from "./save";
import type { ExportFile, ExportResult, ExportSources, HistoryExportFormat } from "./types";

export { fetchActiveHotwords, fetchBackendJson } from "./backend";
export { HISTORY_CSV_COLUMNS, csvField, historyToCsv } from "./csv";
export {
  FULL_EXPORT_FILES,
  SETTINGS_EXPORT_KEYS,
  buildHistoryExport,
  buildHotwordsExport,
  buildSettingsExport,
} from "./documents";
export { CSV_EXPORT_FILTERS, JSON_EXPORT_FILTERS, exportTimestamp } from "./names";
export { saveTextFile } from "./save";
export type * from "./types";

/** The history as JSON (the default) or CSV; any format other than "csv" gives JSON. */
export async function exportHistory(
  query: HistoryQuery = {},
  format: HistoryExportFormat = "json",
): Promise<ExportResult> {
  const document = await buildHistoryExport(query);
  const stamp = exportTimestamp();
  if (format === "csv")
    return saveTextFile(exportFileName("history", stamp, "csv"), historyToCsv(document.records), CSV_EXPORT_FILTERS);
  return saveTextFile(exportFileName("history", stamp, "json"), exportJson(document), JSON_EXPORT_FILTERS);
}

export async function exportSettings(sources: ExportSources): Promise<ExportResult> {
  const document = await buildSettingsExport(sources);
  return saveTextFile(exportFileName("settings", exportTimestamp(), "json"), exportJson(document), JSON_EXPORT_FILTERS);
}

export async function exportHotwords(sources: ExportSources): Promise<ExportResult> {
  const document = await buildHotwordsExport(sources);
  return saveTextFile(exportFileName("hotwords", exportTimestamp(), "json"), exportJson(document), JSON_EXPORT_FILTERS);
}

/**
 * The zip archive of the manifest and the four documents; the native side
 * adds the recordings and reports its progress with "export-progress". This
 * always calls the native command, so it fails in a plain browser.
 */
export async function exportFullArchive(sources: ExportSources): Promise<ExportResult> {
  const [history, favorites, settings, hotwords] = await Promise.all([
    buildHistoryExport({}),
    buildHistoryExport({ favoriteOnly: true }),
    buildSettingsExport(sources),
    buildHotwordsExport(sources),
  ]);
  const now = new Date();
  const files: ExportFile[] = [
    { name: "manifest.json", content: exportJson(fullExportManifest(now.toISOString(), history, favorites, hotwords)) },
    { name: "history.json", content: exportJson(history) },
    { name: "favorites.json", content: exportJson(favorites) },
    { name: "settings.json", content: exportJson(settings) },
    { name: "hotwords.json", content: exportJson(hotwords) },
  ];
  const path = await saveFullExport({ defaultPath: exportFileName("export", exportTimestamp(now), "zip"), files });
  return exportResultFromPath(path);
}

/** The four operations with the missing sources bound, as the pages call them. */
export interface ExportOperations {
  exportHistory(query?: HistoryQuery, format?: HistoryExportFormat): Promise<ExportResult>;
  exportSettings(): Promise<ExportResult>;
  exportHotwords(): Promise<ExportResult>;
  exportFullArchive(): Promise<ExportResult>;
}

/**
 * Binds the operations to the sources the caller provides. `exportHistory`
 * needs none of them and is also available unbound.
 */
export function createExports(sources: ExportSources): ExportOperations {
  return Object.freeze<ExportOperations>({
    exportHistory,
    exportSettings: () => exportSettings(sources),
    exportHotwords: () => exportHotwords(sources),
    exportFullArchive: () => exportFullArchive(sources),
  });
}
