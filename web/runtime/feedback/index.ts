// A team feedback ticket as the page assembles it: the local screenshot
// rules, the bounded and control-free diagnostic summary, the reading of the
// chosen images and the submission itself. The network work is native.

import { APP_VERSION } from "../../shell/generated/version";
import type { DiagnosticsPreview, FeedbackTicketReceipt } from "../../shell/native-bridge";

export const MAX_FEEDBACK_IMAGES = 5;
export const MAX_FEEDBACK_IMAGE_BYTES = 5 * 1024 * 1024;
export const MAX_FEEDBACK_TOTAL_BYTES = 20 * 1024 * 1024;
export const MIN_DESCRIPTION = 10;
export const MAX_DESCRIPTION = 8000;
export const FALLBACK_APP_VERSION = APP_VERSION;

export const DESCRIPTION_LENGTH_ERROR = "请用 10 到 8000 个字说明问题、预期结果和实际结果。";
export const IMAGE_CONTENT_ERROR = "截图内容与文件类型不一致。";

export interface FeedbackSelections {
  readonly category: string;
  readonly severity: string;
  readonly occurrence: string;
}

export interface FeedbackDiagnosticSummary {
  readonly generatedAt: string;
  readonly issueWindowLabel: string;
  readonly platform: "macos";
  readonly appVersion: string;
  readonly filesScanned: number;
  readonly totalTimelineEntries: number;
  readonly errors: number;
  readonly warnings: number;
  readonly modules: readonly { readonly module: string; readonly count: number }[];
  readonly traceIds: readonly string[];
}

export interface FeedbackImage {
  readonly mimeType: string;
  readonly size: number;
  readonly data: number[];
}

export interface ImageCheck {
  readonly valid: boolean;
  readonly errors: readonly string[];
}

/** The local screenshot rules; each message at most once, in a fixed order. */
export function validateFeedbackImages(files: readonly Pick<File, "type" | "size">[]): ImageCheck {
  const errors: string[] = [];
  const add = (message: string) => {
    if (!errors.includes(message)) errors.push(message);
  };
  if (files.length > MAX_FEEDBACK_IMAGES) add(`最多只能提交 ${MAX_FEEDBACK_IMAGES} 张截图。`);
  if (files.reduce((total, file) => total + file.size, 0) > MAX_FEEDBACK_TOTAL_BYTES) add("截图总大小不能超过 20MB。");
  for (const file of files) {
    if (file.type !== "image/png" && file.type !== "image/jpeg") add("只支持 PNG 或 JPEG 截图。");
    if (file.size < 1 || file.size > MAX_FEEDBACK_IMAGE_BYTES) add("单张截图不能超过 5MB。");
  }
  return { valid: errors.length === 0, errors };
}

// Every character the native rules refuse in a summary text: C0 controls,
// DEL and the C1 controls.
// eslint-disable-next-line no-control-regex -- the controls are what it finds
const SUMMARY_CONTROLS = /[\u0000-\u001f\u007f-\u009f]/g;
// In a description tabs and line breaks stay.
// eslint-disable-next-line no-control-regex -- the controls are what it finds
const DESCRIPTION_CONTROLS = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f]/g;

/** At most `max` UTF-16 code units of `text`, never ending in half a surrogate pair. */
export function cutToLength(text: string, max: number): string {
  if (text.length <= max) return text;
  const cut = text.slice(0, max);
  const last = cut.charCodeAt(cut.length - 1);
  return last >= 0xd800 && last <= 0xdbff ? cut.slice(0, -1) : cut;
}

/** A summary text: trimmed, without control characters, at most `max` code units. */
export function cleanText(value: unknown, max: number): string {
  const text = value === undefined || value === null ? "" : String(value);
  return cutToLength(text.trim().replace(SUMMARY_CONTROLS, ""), max);
}

/** The description as it is sent: trimmed, without the controls the native side refuses. */
export function cleanDescription(text: string): string {
  return text.replace(DESCRIPTION_CONTROLS, "").trim();
}

/** A count held between 0 and `max`; anything that is not a finite number is 0. */
export function clampCount(value: unknown, max: number): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return 0;
  return Math.min(max, Math.max(0, Math.trunc(value)));
}

function traceIdOf(value: unknown): unknown {
  return value !== null && typeof value === "object" ? (value as Record<string, unknown>).traceId : undefined;
}

/** The bounded, control-free summary the ticket carries. */
export function sanitizeDiagnosticSummary(preview: DiagnosticsPreview): FeedbackDiagnosticSummary {
  const version = preview.systemInfo?.appVersion;
  const traceIds: string[] = [];
  for (const raw of [traceIdOf(preview.summary?.lastError), ...(preview.timeline ?? []).map(traceIdOf)]) {
    if (raw === undefined || raw === null) continue;
    const id = cleanText(raw, 128);
    if (id !== "" && !traceIds.includes(id)) traceIds.push(id);
  }
  return {
    generatedAt: cleanText(preview.generatedAt, 64),
    issueWindowLabel: cleanText(preview.issueWindowLabel, 80),
    platform: "macos",
    appVersion: typeof version === "string" && /^\d+\.\d+\.\d+$/.test(version) ? version : FALLBACK_APP_VERSION,
    filesScanned: clampCount(preview.filesScanned, 10000),
    totalTimelineEntries: clampCount(preview.totalTimelineEntries, 1_000_000),
    errors: clampCount(preview.summary?.errors, 1_000_000),
    warnings: clampCount(preview.summary?.warnings, 1_000_000),
    modules: (preview.summary?.modules ?? []).slice(0, 20).map((entry) => ({
      module: cleanText(entry.module, 80) || "unknown",
      count: clampCount(entry.count, 1_000_000),
    })),
    traceIds: traceIds.slice(0, 5),
  };
}

/** A fresh key for one attempt to send. */
export function makeIdempotencyKey(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const random = Math.random().toString(36).slice(2, 14);
  return `feedback-${Date.now()}-${random}`;
}

const PNG = [137, 80, 78, 71, 13, 10, 26, 10];
const JPEG = [255, 216, 255];

function readBytes(file: Blob): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error(IMAGE_CONTENT_ERROR));
    reader.readAsArrayBuffer(file);
  });
}

/** The chosen files as the command takes them; a file whose bytes do not fit its type fails. */
export async function readFeedbackImages(files: readonly File[]): Promise<FeedbackImage[]> {
  const images: FeedbackImage[] = [];
  for (const file of files) {
    const bytes = await readBytes(file);
    const signature = file.type === "image/png" ? PNG : JPEG;
    if (bytes.length !== file.size || !signature.every((byte, i) => bytes[i] === byte))
      throw new Error(IMAGE_CONTENT_ERROR);
    images.push({ mimeType: file.type, size: file.size, data: Array.from(bytes) });
  }
  return images;
}

/** What sending needs from the native side and the window. */
export interface FeedbackDependencies {
  readonly baseUrl: () => string;
  readonly getDiagnosticsPreview: (request: object) => Promise<DiagnosticsPreview>;
  readonly submitFeedback: (baseUrl: string, data: object) => Promise<FeedbackTicketReceipt>;
}

/** The whole submission: local checks, the summary of the chosen window, the images, the send. */
export async function submitTeamFeedback(
  deps: FeedbackDependencies,
  selections: FeedbackSelections,
  description: string,
  files: readonly File[],
): Promise<FeedbackTicketReceipt> {
  const text = cleanDescription(description);
  if (text.length < MIN_DESCRIPTION || text.length > MAX_DESCRIPTION) throw new Error(DESCRIPTION_LENGTH_ERROR);
  const check = validateFeedbackImages(files);
  if (!check.valid) throw new Error(check.errors[0]);
  const summary = sanitizeDiagnosticSummary(
    await deps.getDiagnosticsPreview({ issueOccurrence: selections.occurrence }),
  );
  const images = await readFeedbackImages(files);
  return deps.submitFeedback(deps.baseUrl(), {
    idempotencyKey: makeIdempotencyKey(),
    category: selections.category,
    severity: selections.severity,
    occurrence: selections.occurrence,
    description: text,
    clientVersion: summary.appVersion,
    platform: "macos",
    diagnosticSummary: summary,
    images,
  });
}
