// Wrappers for the framework's native message and save dialogs. They are not
// part of the NativeBridge object (whose names are fixed); the permanent-
// deletion confirmation and the diagnostics package are their callers.

import {
  showMessageDialog as showNativeMessageDialog,
  showSaveDialog as showNativeSaveDialog,
  type MessageDialogOptions,
  type SaveDialogOptions,
} from "../script-interface";
import { isNativeRuntime } from "./primitives";

export type { MessageDialogKind, MessageDialogOptions, SaveDialogFilter, SaveDialogOptions } from "../script-interface";

/**
 * Shows a native message dialog without blocking; resolves with the label of
 * the pressed button, or null when it was closed without one. A plain
 * browser has no such dialog and answers null, so nothing is confirmed there.
 */
export async function showMessageDialog(options: MessageDialogOptions): Promise<string | null> {
  if (!isNativeRuntime()) return null;
  return showNativeMessageDialog(options);
}

/**
 * Shows the native save dialog; resolves with the chosen path, or null when
 * the user cancelled. A plain browser has no such dialog and answers null.
 */
export async function showSaveDialog(options: SaveDialogOptions): Promise<string | null> {
  if (!isNativeRuntime()) return null;
  return showNativeSaveDialog(options);
}
