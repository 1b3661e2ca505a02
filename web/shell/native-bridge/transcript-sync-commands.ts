// Wrapper for the transcript upload list. It is not part of the NativeBridge
// object (whose names are fixed); the voice runtime's sync scheduler wiring is
// its one caller. It needs the native side: there is no in-browser answer.

import type { CommandArgs } from "./generated/command-contract";
import { invoke } from "./primitives";

/** Ids of the retained input sessions that still have events to upload. */
export function listPendingTranscriptUploads(): Promise<string[]> {
  return invoke<string[]>(
    "list_pending_transcript_uploads",
    {} satisfies CommandArgs["list_pending_transcript_uploads"],
  );
}
