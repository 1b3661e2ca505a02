// Operations on the window that runs the page. They return at once without
// waiting for the native side; in a plain browser they do nothing.

import { getCurrentWindow } from "../script-interface";
import { isNativeRuntime } from "./primitives";

export function minimize(): void {
  if (!isNativeRuntime()) return;
  void getCurrentWindow().minimize();
}

/** Toggles between maximised and normal. */
export function maximize(): void {
  if (!isNativeRuntime()) return;
  void getCurrentWindow().toggleMaximize();
}

/** Asks the window to close; the main and meeting windows only hide, the overlay refuses. */
export function close(): void {
  if (!isNativeRuntime()) return;
  void getCurrentWindow().close();
}
