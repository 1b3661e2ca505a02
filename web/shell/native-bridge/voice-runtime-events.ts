// Events and commands of the voice runtime's host in the overlay window that
// are not part of the NativeBridge object (whose names are fixed).

import type { CommandArgs } from "./generated/command-contract";
import { emit, invoke, isNativeRuntime, listen } from "./primitives";

/** Tells every window that the history changed (no payload). */
export function emitHistoryUpdated(): Promise<void> {
  if (!isNativeRuntime()) return Promise.resolve();
  return emit("history-updated");
}

/** Answers one liveness ping of the native overlay window. */
export async function answerOverlayPing(seq: number): Promise<void> {
  if (!isNativeRuntime()) return;
  await invoke("overlay_pong", { seq } satisfies CommandArgs["overlay_pong"]);
}

/** Calls `handler` with the sequence number of every "overlay-ping"; returns the unsubscribe function. */
export function onOverlayPing(handler: (seq: number) => void): () => void {
  if (!isNativeRuntime()) return () => undefined;
  const registration = listen<unknown>("overlay-ping", (event) =>
    handler(typeof event.payload === "number" ? event.payload : 0),
  );
  return () => {
    registration.then(
      (unlisten) => unlisten(),
      () => undefined,
    );
  };
}
