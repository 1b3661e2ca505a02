// The local diagnostics package: the screenshot rules, the summary of the
// chosen time window, and packing an archive natively and saving it where the
// user chooses. The feedback form uses the same summary (loadDiagnosticsPreview).

import {
  copyDiagnosticsZip,
  createDiagnosticsZip,
  getDiagnosticsPreview,
  showSaveDialog,
  type DiagnosticsPreview,
} from "../../shell/native-bridge";

export type { DiagnosticsPreview } from "../../shell/native-bridge";

export const MAX_DIAGNOSTIC_IMAGES = 5;
export const MAX_DIAGNOSTIC_IMAGE_BYTES = 5 * 1024 * 1024;
export const MAX_DIAGNOSTIC_IMAGES_TOTAL_BYTES = 20 * 1024 * 1024;

/** When the problem happened, as the package card offers it. */
export type IssueOccurrence = "within_1h" | "today" | "older";

export const ISSUE_OCCURRENCES: readonly { readonly value: IssueOccurrence; readonly label: string }[] = [
  { value: "within_1h", label: "1 小时内" },
  { value: "today", label: "今天" },
  { value: "older", label: "更早" },
];

/** The label of an occurrence; "1 小时内" for one the card does not offer. */
export function issueOccurrenceLabel(value: string): string {
  return ISSUE_OCCURRENCES.find((o) => o.value === value)?.label ?? "1 小时内";
}

/** The file facts the screenshot rules look at. */
export interface ImageFileFacts {
  readonly name: string;
  readonly type: string;
  readonly size: number;
}

export interface ImageCheck {
  readonly valid: boolean;
  readonly errors: readonly string[];
}

/** The screenshot rules, every message in order: count, total, then each file's type and size. */
export function validateDiagnosticImages(files: readonly ImageFileFacts[]): ImageCheck {
  const errors: string[] = [];
  if (files.length > MAX_DIAGNOSTIC_IMAGES) errors.push("最多上传 5 张截图。");
  const total = files.reduce((sum, file) => sum + file.size, 0);
  if (total > MAX_DIAGNOSTIC_IMAGES_TOTAL_BYTES) errors.push("截图总大小不能超过 20MB。");
  for (const file of files) {
    if (!file.type.startsWith("image/")) errors.push(`文件 ${file.name} 不是图片。`);
    if (file.size > MAX_DIAGNOSTIC_IMAGE_BYTES) errors.push(`图片 ${file.name} 超过 5MB。`);
  }
  return { valid: errors.length === 0, errors };
}

/** Adds picked files to the chosen ones: only images, and only the first five in all. */
export function addPickedImages<T extends ImageFileFacts>(chosen: readonly T[], picked: readonly T[]): T[] {
  return [...chosen, ...picked.filter((file) => file.type.startsWith("image/"))].slice(0, MAX_DIAGNOSTIC_IMAGES);
}

/** The summary of the log for a time window; fails with the command's error text. */
export async function loadDiagnosticsPreview(issueOccurrence: string): Promise<DiagnosticsPreview> {
  const preview: DiagnosticsPreview | null = await getDiagnosticsPreview({ issueOccurrence });
  if (preview === null || preview === undefined) throw new Error("Failed to collect diagnostics preview");
  return preview;
}

/** "murla-diagnostics-YYYY-MM-DD.zip" with today's UTC date. */
export function proposedArchiveName(now: Date): string {
  return `murla-diagnostics-${now.toISOString().slice(0, 10)}.zip`;
}

/** A file's bytes as numbers, read with a FileReader (which every web view has). */
function fileBytes(file: Blob): Promise<number[]> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(Array.from(new Uint8Array(reader.result as ArrayBuffer)));
    reader.onerror = () => reject(reader.error ?? new Error("截图读取失败。"));
    reader.readAsArrayBuffer(file);
  });
}

export interface DiagnosticsPackageInput {
  readonly description: string;
  readonly issueOccurrence: string;
  readonly images: readonly File[];
}

/** How packing ended: saved to a path, or the user cancelled the save dialog (the archive stays in the diagnostics folder). */
export type PackResult = { readonly saved: true; readonly destination: string } | { readonly saved: false };

/**
 * Packs and saves a diagnostics archive: checks the description and the
 * screenshots, has the native side write the archive, asks where to save it
 * and copies it there. Fails with the text to show.
 */
export async function packDiagnostics(
  input: DiagnosticsPackageInput,
  now: () => Date = () => new Date(),
): Promise<PackResult> {
  const description = input.description.trim();
  if (description.length === 0) throw new Error("请先描述问题现象和影响。");
  const check = validateDiagnosticImages(input.images);
  if (!check.valid) throw new Error(check.errors[0] ?? "截图校验失败。");
  const images = await Promise.all(
    input.images.map(async (file) => ({
      name: file.name,
      type: file.type,
      size: file.size,
      data: await fileBytes(file),
    })),
  );
  const source: string | null = await createDiagnosticsZip({
    description,
    issueOccurrence: input.issueOccurrence,
    images,
  });
  if (source === null || source === undefined) throw new Error("Failed to create diagnostics zip");
  const destination = await showSaveDialog({
    defaultPath: proposedArchiveName(now()),
    filters: [{ name: "诊断包", extensions: ["zip"] }],
  });
  if (destination === null) return { saved: false };
  await copyDiagnosticsZip(source, destination);
  return { saved: true, destination };
}
