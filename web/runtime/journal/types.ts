// Records exchanged with the native input journal commands.

/** One input session's status, as every journal command answers it. */
export interface JournalDurabilityStatus {
  readonly sessionId: string;
  readonly state: string;
  readonly startedAt: number;
  /** Null while the session is open. */
  readonly endedAt: number | null;
  readonly activeElapsedMs: number;
  readonly highestLocalSeq: number;
  readonly highestRemoteAckSeq: number;
  readonly syncState: string;
  readonly deletionState: string;
}

export interface CreateJournalSessionInput {
  readonly sessionId: string;
  readonly startedAt: number;
}

export interface AppendJournalEventInput {
  readonly eventId: string;
  readonly sessionId: string;
  readonly eventType: string;
  readonly revision: number;
  readonly startOffsetMs?: number | null;
  readonly endOffsetMs?: number | null;
  readonly text: string;
  readonly createdAt: number;
}

export interface JournalAppendResult {
  readonly eventSeq: number;
  readonly highestLocalSeq: number;
}

export interface AppendRecoveryAudioChunkInput {
  readonly chunkId: string;
  readonly sessionId: string;
  readonly firstFrameSeq: number;
  readonly lastFrameSeq: number;
  readonly sampleRate: number;
  /** Standard base64 with padding of the PCM bytes. */
  readonly pcmBase64: string;
  readonly createdAt: number;
}
