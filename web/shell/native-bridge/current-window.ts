// Operations on the window that runs the page. They return at once without
// waiting for the native side; in a plain browser they do nothing. A failure
// of the native operation is logged, never left as an unhandled rejection.

import { getCurrentWindow } from "../script-interface";
import { isNativeRuntime } from "./primitives";

function logWindowFailure(operation: string): (error: unknown) => void {
  return (error) => {
    console.error(`[window] ${operation} failed:`, error);
  };
}

export function minimize(): void {
  if (!isNativeRuntime()) return;
  getCurrentWindow().minimize().catch(logWindowFailure("minimize"));
}

/** Toggles between maximised and normal. */
export function maximize(): void {
  if (!isNativeRuntime()) return;
  getCurrentWindow().toggleMaximize().catch(logWindowFailure("toggle_maximize"));
}

/** Asks the window to close; the main and meeting windows only hide, the overlay refuses. */
export function close(): void {
  if (!isNativeRuntime()) return;
  getCurrentWindow().close().catch(logWindowFailure("close"));
}
