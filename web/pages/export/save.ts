// Handing composed exports to the native side, which asks for the
// destination and writes the file.

import { saveTextExport } from "../../shell/native-bridge";
import type { ExportFilter, ExportResult } from "./types";

/** The native answer as an `ExportResult`: no path (null or empty) means cancelled. */
export function exportResultFromPath(path: unknown): ExportResult {
  if (path === null || path === undefined || path === "") return { canceled: true, filePath: null };
  return { canceled: false, filePath: path as string };
}

/**
 * Saves one text file. A plain browser answers as a cancelled dialog; a
 * native failure rejects with its error text.
 */
export async function saveTextFile(
  defaultPath: string,
  content: string,
  filters: readonly ExportFilter[],
): Promise<ExportResult> {
  return exportResultFromPath(await saveTextExport({ defaultPath, content, filters }));
}
