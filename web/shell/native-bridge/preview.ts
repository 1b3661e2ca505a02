// What the command wrappers answer in a plain browser (browser preview),
// where no native side exists. Pages are tested this way in a headless
// browser, so the answers are fixed and the settings live in memory.

import type { DiagnosticsPreview, UpdateStatus } from "./types";

/** The client version a preview reports. */
export const PREVIEW_CLIENT_VERSION = "0.0.77";

/**
 * Settings written in this page, by key. Empty when the page loads and lost
 * when it closes; each window has its own.
 */
export const previewSettings = new Map<string, unknown>();

/** A query parameter of the page address, or null when it is absent. */
export function pageQueryParameter(name: string): string | null {
  if (typeof window === "undefined") return null;
  return new URLSearchParams(window.location.search).get(name);
}

/** Reads a setting as a plain browser sees it. */
export function previewStoreGet(key: string): unknown {
  if (key === "onboardingVersion") return PREVIEW_CLIENT_VERSION;
  if (key === "theme") {
    const theme = pageQueryParameter("theme");
    return theme ? theme : "light";
  }
  return previewSettings.has(key) ? previewSettings.get(key) : null;
}

/** Whole seconds since the Unix epoch. */
export function previewNowSeconds(): number {
  return Math.trunc(Date.now() / 1000);
}

/** The update status of a plain browser; a new object for every call. */
export function previewUpdateStatus(): UpdateStatus {
  return { enabled: false, phase: "disabled", currentVersion: PREVIEW_CLIENT_VERSION, message: "Browser preview" };
}

/** The diagnostics preview of a plain browser: no log files, nothing found. */
export function previewDiagnostics(): DiagnosticsPreview {
  return {
    generatedAt: new Date().toISOString(),
    retentionDays: 0,
    filesScanned: 0,
    totalRawEvents: 0,
    totalTimelineEntries: 0,
    issueWindowLabel: "Browser preview",
    systemInfo: { platform: "browser", appVersion: PREVIEW_CLIENT_VERSION, webviewVersion: "" },
    summary: { errors: 0, warnings: 0, modules: [] },
    timeline: [],
  };
}

/** The browser's language, or the empty text when it reports none. */
export function previewSystemLocale(): string {
  return typeof navigator !== "undefined" && typeof navigator.language === "string" ? navigator.language : "";
}
