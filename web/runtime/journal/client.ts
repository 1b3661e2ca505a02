// The journal client: the voice runtime's only way to the input journal
// commands. Inside the native shell its operations call the command wrappers
// directly; in a plain browser an in-memory journal stands in for them so the
// runtime can be exercised without the native side.
//
// Failures are rejected promises carrying the journal's error text (the
// native side's text unchanged, or the in-memory journal's own code).

import {
  inputJournalAppendAudioChunk,
  inputJournalAppendEvent,
  inputJournalCreateSession,
  inputJournalFinalizeSession,
  inputJournalListRecoverable,
  inputJournalMarkRecoverable,
  inputJournalRequestPermanentDeletion,
  inputJournalStatus,
  isNativeRuntime,
} from "../../shell/native-bridge";
import type {
  AppendJournalEventInput,
  AppendRecoveryAudioChunkInput,
  CreateJournalSessionInput,
  JournalAppendResult,
  JournalDurabilityStatus,
} from "./types";

/** The same object shape for the native client and the in-memory journal. */
export interface InputJournalClient {
  createSession(input: CreateJournalSessionInput): Promise<void>;
  appendEvent(input: AppendJournalEventInput): Promise<JournalAppendResult>;
  appendAudioChunk(input: AppendRecoveryAudioChunkInput): Promise<void>;
  finalizeSession(sessionId: string, endedAt: number, activeElapsedMs: number): Promise<void>;
  markRecoverable(sessionId: string, reasonCode: string, updatedAt: number): Promise<void>;
  getStatus(sessionId: string): Promise<JournalDurabilityStatus>;
  listRecoverable(): Promise<JournalDurabilityStatus[]>;
  requestPermanentDeletion(sessionId: string, updatedAt: number): Promise<JournalDurabilityStatus>;
}

// The native side answers these commands with exactly the records of
// ./types; the wrappers type them loosely, so they are narrowed here.
const nativeInputJournal: InputJournalClient = Object.freeze({
  async createSession(input: CreateJournalSessionInput): Promise<void> {
    await inputJournalCreateSession(input);
  },
  async appendEvent(input: AppendJournalEventInput): Promise<JournalAppendResult> {
    return (await inputJournalAppendEvent(input)) as unknown as JournalAppendResult;
  },
  async appendAudioChunk(input: AppendRecoveryAudioChunkInput): Promise<void> {
    await inputJournalAppendAudioChunk(input);
  },
  async finalizeSession(sessionId: string, endedAt: number, activeElapsedMs: number): Promise<void> {
    await inputJournalFinalizeSession(sessionId, endedAt, activeElapsedMs);
  },
  async markRecoverable(sessionId: string, reasonCode: string, updatedAt: number): Promise<void> {
    await inputJournalMarkRecoverable(sessionId, reasonCode, updatedAt);
  },
  async getStatus(sessionId: string): Promise<JournalDurabilityStatus> {
    return (await inputJournalStatus(sessionId)) as unknown as JournalDurabilityStatus;
  },
  async listRecoverable(): Promise<JournalDurabilityStatus[]> {
    return (await inputJournalListRecoverable()) as unknown as JournalDurabilityStatus[];
  },
  async requestPermanentDeletion(sessionId: string, updatedAt: number): Promise<JournalDurabilityStatus> {
    return (await inputJournalRequestPermanentDeletion(sessionId, updatedAt)) as unknown as JournalDurabilityStatus;
  },
});

/**
 * The journal client of this page: the native client inside the native
 * shell, otherwise a new in-memory journal. Decided when it is called.
 */
export function InputJournalClient(): InputJournalClient {
  return isNativeRuntime() ? nativeInputJournal : new PreviewInputJournal();
}

type MutableStatus = { -readonly [K in keyof JournalDurabilityStatus]: JournalDurabilityStatus[K] };

/**
 * The in-memory journal of a plain browser. It keeps only each session's
 * status: no texts, no audio, no idempotency by id.
 */
export class PreviewInputJournal implements InputJournalClient {
  readonly #sessions = new Map<string, MutableStatus>();

  async createSession(input: CreateJournalSessionInput): Promise<void> {
    if (this.#sessions.has(input.sessionId)) return;
    this.#sessions.set(input.sessionId, {
      sessionId: input.sessionId,
      state: "recording",
      startedAt: input.startedAt,
      endedAt: null,
      activeElapsedMs: 0,
      highestLocalSeq: 0,
      highestRemoteAckSeq: 0,
      syncState: "pending",
      deletionState: "retained",
    });
  }

  async appendEvent(input: AppendJournalEventInput): Promise<JournalAppendResult> {
    const session = this.#retained(input.sessionId);
    session.highestLocalSeq += 1;
    session.syncState = "pending";
    return { eventSeq: session.highestLocalSeq, highestLocalSeq: session.highestLocalSeq };
  }

  async appendAudioChunk(input: AppendRecoveryAudioChunkInput): Promise<void> {
    this.#retained(input.sessionId);
  }

  async finalizeSession(sessionId: string, endedAt: number, activeElapsedMs: number): Promise<void> {
    const session = this.#session(sessionId);
    session.state = "completed";
    session.endedAt = endedAt;
    session.activeElapsedMs = activeElapsedMs;
  }

  async markRecoverable(sessionId: string, _reasonCode: string, _updatedAt: number): Promise<void> {
    this.#session(sessionId).state = "recoverable";
  }

  async getStatus(sessionId: string): Promise<JournalDurabilityStatus> {
    return { ...this.#session(sessionId) };
  }

  async listRecoverable(): Promise<JournalDurabilityStatus[]> {
    return Array.from(this.#sessions.values(), (session) => ({ ...session })).filter((s) => s.state === "recoverable");
  }

  async requestPermanentDeletion(sessionId: string, _updatedAt: number): Promise<JournalDurabilityStatus> {
    const session = this.#session(sessionId);
    session.state = "deleting";
    session.syncState = "pending";
    session.deletionState = "local_deleted_cloud_pending";
    return { ...session };
  }

  #session(sessionId: string): MutableStatus {
    const session = this.#sessions.get(sessionId);
    if (session === undefined) throw "journal_session_not_found";
    return session;
  }

  #retained(sessionId: string): MutableStatus {
    const session = this.#session(sessionId);
    if (session.deletionState !== "retained") throw "journal_session_not_retained";
    return session;
  }
}
