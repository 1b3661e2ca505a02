// Wrapper for the framework's native message dialog. It is not part of the
// NativeBridge object (whose names are fixed); the permanent-deletion
// confirmation is its caller.

import { showMessageDialog as showNativeMessageDialog, type MessageDialogOptions } from "../script-interface";
import { isNativeRuntime } from "./primitives";

export type { MessageDialogKind, MessageDialogOptions } from "../script-interface";

/**
 * Shows a native message dialog without blocking; resolves with the label of
 * the pressed button, or null when it was closed without one. A plain
 * browser has no such dialog and answers null, so nothing is confirmed there.
 */
export async function showMessageDialog(options: MessageDialogOptions): Promise<string | null> {
  if (!isNativeRuntime()) return null;
  return showNativeMessageDialog(options);
}
