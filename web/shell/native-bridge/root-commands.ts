// Wrappers for the native commands that the main window's start-up gate and
// pages call besides the facade object's own set: the trigger-key status,
// showing an exported file in the file manager and the history event.
// The workspace wrappers are in workspace-commands.

import type { CommandArgs } from "./generated/command-contract";
import { invoke, isNativeRuntime, listen } from "./primitives";

export function getVoiceTriggerStatusNative(): Promise<unknown> {
  return invoke("get_voice_trigger_status", {} satisfies CommandArgs["get_voice_trigger_status"]);
}

export async function revealFileInFolder(filePath: string): Promise<void> {
  await invoke("reveal_file_in_folder", { filePath } satisfies CommandArgs["reveal_file_in_folder"]);
}

/**
 * Calls `handler` on every "history-updated" (sent by the voice runtime after
 * it stored a finished dictation). Registers at once; the returned function
 * removes the listener once the registration has finished. A plain browser
 * hears no such event.
 */
export function onHistoryUpdated(handler: () => void): () => void {
  if (!isNativeRuntime()) return () => {};
  const registration = listen("history-updated", () => handler());
  return () => {
    registration.then(
      (unlisten) => unlisten(),
      () => undefined,
    );
  };
}
