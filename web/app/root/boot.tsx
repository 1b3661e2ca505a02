// Start-up of the main page.

import { initTheme } from "../../shell/theme";
import { mountRoot } from "../../shell/mount";
import { isNativeRuntime } from "../../shell/native-bridge";
import { logDiagnostic } from "../../runtime/diagnostics";
import { initBackendBaseUrl, queryParameter } from "../../runtime/workspace";
import { loadWorkMode } from "./work-mode";
import { AppRoot } from "./AppRoot";

function reasonText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === "string") return reason;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

/** Records uncaught errors and unhandled rejections of the page as diagnostic events. */
export function installGlobalErrorReporters(target: Window = window): void {
  target.addEventListener("error", (event: ErrorEvent) => {
    const message =
      event.error instanceof Error && event.error.message ? event.error.message : event.message || "Uncaught error";
    logDiagnostic("error", "window", message, { filename: event.filename, lineno: event.lineno, colno: event.colno });
  });
  target.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    logDiagnostic("error", "promise", "Unhandled promise rejection", { reason: reasonText(event.reason) });
  });
}

/**
 * Marks the page, settles the theme, backend origin and work mode, then
 * renders the root. The three reads do not depend on each other and are asked
 * for together: the window paints after the slowest, not after their sum.
 */
export async function bootMainWindow(doc: Document = document): Promise<void> {
  const root = doc.documentElement;
  if (!isNativeRuntime()) root.classList.add("browser-preview");
  if (queryParameter("reduceTransparency") === "1") root.classList.add("reduce-transparency");
  await Promise.all([initTheme(), initBackendBaseUrl(), loadWorkMode()]);
  mountRoot(<AppRoot />, doc);
}
