// When the native transcript synchronisation runs. An upload of a session is
// asked for after every journal write; at most one upload per session is in
// flight, and any number of requests that arrive meanwhile fold into one
// follow-up. At runtime start the pending remote deletions go first, then
// every session that may hold events the workspace has not acknowledged.
// There is no timer and no backoff here: the native side keeps the due times
// and makes no request while nothing is due.

import type { JournalDurabilityStatus } from "./types";

export const TRANSCRIPT_SYNC_NOT_REQUESTED = "transcript_sync_not_requested";

export interface TranscriptSyncBridge {
  syncSession(baseUrl: string, sessionId: string): Promise<JournalDurabilityStatus>;
  syncDeletions(baseUrl: string): Promise<JournalDurabilityStatus[]>;
}

export interface TranscriptSyncSchedulerDeps {
  readonly bridge: TranscriptSyncBridge;
  /** A function is asked again for every request, so a changed backend applies to the next one. */
  readonly baseUrl: string | (() => string);
  readonly listRecoverableSessions?: () => Promise<string[]>;
  readonly readStatus?: (sessionId: string) => Promise<JournalDurabilityStatus>;
  readonly onStatus?: (status: JournalDurabilityStatus) => void;
}

export interface TranscriptSyncScheduler {
  /** Asks for an upload of the session; returns at once. */
  request(sessionId: string): void;
  /** The session's status after the upload in flight and any follow-up it started. */
  flush(sessionId: string): Promise<JournalDurabilityStatus>;
  startRecovery(): Promise<void>;
  dispose(): void;
}

interface SessionEntry {
  inFlight: Promise<JournalDurabilityStatus> | null;
  queued: boolean;
}

export function createTranscriptSyncScheduler(deps: TranscriptSyncSchedulerDeps): TranscriptSyncScheduler {
  const sessions = new Map<string, SessionEntry>();
  let disposed = false;

  const currentBaseUrl = (): string => (typeof deps.baseUrl === "function" ? deps.baseUrl() : deps.baseUrl);

  const queueFor = (sessionId: string): SessionEntry => {
    let entry = sessions.get(sessionId);
    if (entry === undefined) {
      entry = { inFlight: null, queued: false };
      sessions.set(sessionId, entry);
    }
    return entry;
  };

  const launch = (sessionId: string, entry: SessionEntry): void => {
    entry.queued = false;
    const upload = deps.bridge.syncSession(currentBaseUrl(), sessionId).then((status) => {
      deps.onStatus?.(status);
      return status;
    });
    entry.inFlight = upload;
    const settled = (): void => {
      if (entry.inFlight !== upload) return;
      entry.inFlight = null;
      if (entry.queued && !disposed) launch(sessionId, entry);
    };
    // A failed upload ends the run; the next write or start asks again.
    upload.then(settled, settled);
  };

  const request = (sessionId: string): void => {
    if (disposed) return;
    const entry = queueFor(sessionId);
    if (entry.inFlight !== null) {
      entry.queued = true;
      return;
    }
    launch(sessionId, entry);
  };

  const flush = async (sessionId: string): Promise<JournalDurabilityStatus> => {
    const entry = sessions.get(sessionId);
    if (entry === undefined || entry.inFlight === null) {
      if (deps.readStatus) return deps.readStatus(sessionId);
      throw new Error(TRANSCRIPT_SYNC_NOT_REQUESTED);
    }
    let waited = entry.inFlight;
    for (;;) {
      const status = await waited;
      const next = entry.inFlight;
      if (next === null || next === waited) return status;
      waited = next;
    }
  };

  return {
    request,
    flush,
    async startRecovery() {
      if (disposed) return;
      const recoverable = deps.listRecoverableSessions ? await deps.listRecoverableSessions() : [];
      const deleted = await deps.bridge.syncDeletions(currentBaseUrl());
      for (const status of deleted) deps.onStatus?.(status);
      for (const sessionId of recoverable) request(sessionId);
      await Promise.allSettled(recoverable.map((sessionId) => flush(sessionId)));
    },
    dispose() {
      disposed = true;
    },
  };
}
