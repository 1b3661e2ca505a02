// The journal as the controllers use it: after each successful event append
// and each finalisation it asks for that session's transcript upload. A
// failed journal call passes its error on and asks for nothing. Audio chunks
// go through the plain client and never ask for an upload.

import type { InputJournalClient } from "./client";
import type { AppendJournalEventInput, JournalAppendResult } from "./types";

/** `request` is the sync scheduler's: it returns at once. */
export function withTranscriptSyncRequests(
  journal: InputJournalClient,
  request: (sessionId: string) => void,
): InputJournalClient {
  return Object.freeze({
    createSession: (input) => journal.createSession(input),
    async appendEvent(input: AppendJournalEventInput): Promise<JournalAppendResult> {
      const result = await journal.appendEvent(input);
      request(input.sessionId);
      return result;
    },
    appendAudioChunk: (input) => journal.appendAudioChunk(input),
    async finalizeSession(sessionId: string, endedAt: number, activeElapsedMs: number): Promise<void> {
      await journal.finalizeSession(sessionId, endedAt, activeElapsedMs);
      request(sessionId);
    },
    markRecoverable: (sessionId, reasonCode, updatedAt) => journal.markRecoverable(sessionId, reasonCode, updatedAt),
    getStatus: (sessionId) => journal.getStatus(sessionId),
    listRecoverable: () => journal.listRecoverable(),
    requestPermanentDeletion: (sessionId, updatedAt) => journal.requestPermanentDeletion(sessionId, updatedAt),
  } satisfies InputJournalClient);
}
