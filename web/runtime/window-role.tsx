import type { ReactNode } from "react";
import { mountRoot } from "../shell/mount";

/** The windows that load the runtime module: the main window and the overlay. */
export type RuntimeWindow = "main" | "overlay";

/** Attribute on the root element naming the window a page runs in. */
export const WINDOW_ATTRIBUTE = "data-murla-window";

/**
 * Marks the document's root element with the window it belongs to, so the
 * style sheet, diagnostics and end-to-end tests can tell the pages apart.
 */
export function markRuntimeWindow(label: RuntimeWindow, doc: Document = document): void {
  doc.documentElement.setAttribute(WINDOW_ATTRIBUTE, label);
}

/** Start-up shared by the main and overlay pages: mark the window, then mount its view. */
export function startRuntimeWindow(label: RuntimeWindow, view: ReactNode, doc: Document = document): void {
  markRuntimeWindow(label, doc);
  mountRoot(view, doc);
}
