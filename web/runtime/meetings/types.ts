// Records in which meetings cross the command bridge, and the shapes of the
// meeting building blocks that the meeting controller is handed. Field names
// are the bridge's camelCase names; an optional field that has no value is an
// absent key (the native side never writes null, and accepts it missing).

import type { MeetingSegmentFinalEvent, MeetingSegmentTranscriptEvent } from "../stream/events";

/** A meeting's status, in declaration order. */
export const MEETING_STATUSES = [
  "promoting",
  "meeting_local",
  "recording",
  "paused",
  "reconnecting",
  "finalizing",
  "completed",
  "recoverable",
  "failed",
] as const;
export type MeetingStatus = (typeof MEETING_STATUSES)[number];

/** Statuses of a meeting that is still running in the eyes of start-up recovery. */
export const ACTIVE_MEETING_STATUSES: readonly MeetingStatus[] = MEETING_STATUSES.slice(
  0,
  MEETING_STATUSES.indexOf("completed"),
);

/** A segment's status, in declaration order. */
export const MEETING_SEGMENT_STATUSES = ["draft", "finalizing", "final", "interrupted"] as const;
export type MeetingSegmentStatus = (typeof MEETING_SEGMENT_STATUSES)[number];

/** One stored meeting. */
export interface MeetingSessionRecord {
  readonly id: string;
  readonly title: string;
  readonly status: MeetingStatus;
  readonly startedAt: number;
  readonly endedAt?: number;
  readonly durationSec: number;
  readonly lastCheckpointAt: number;
  readonly audioCaptureEnabled: boolean;
  readonly recoveryReason?: string;
  readonly inputSessionId?: string;
  readonly recoveryClaimId?: string;
  readonly createdAt: number;
  readonly updatedAt: number;
}

/** One stored segment of a meeting; its id is the meeting id, "-segment-" and the index. */
export interface MeetingSegmentRecord {
  readonly id: string;
  readonly meetingId: string;
  readonly segmentIndex: number;
  readonly startedAt: number;
  readonly endedAt?: number;
  readonly startOffsetMs: number;
  readonly endOffsetMs?: number;
  readonly stableText: string;
  readonly draftText: string;
  readonly transcriptRevision: number;
  readonly status: MeetingSegmentStatus;
  readonly audioFilePath?: string;
  readonly createdAt: number;
  readonly updatedAt: number;
}

/** A meeting with its segments in ascending index. */
export interface MeetingDetail {
  readonly session: MeetingSessionRecord;
  readonly segments: readonly MeetingSegmentRecord[];
}

/**
 * A guarded status change. Without `recoveryClaimId` the stored claim is
 * cleared; the answer is the unchanged session when a guard refuses.
 */
export interface MeetingStatusUpdate {
  readonly meetingId: string;
  readonly expectedStatus?: MeetingStatus;
  readonly expectedRecoveryClaimId?: string;
  readonly status: MeetingStatus;
  readonly recoveryClaimId?: string;
  readonly durationSec: number;
  readonly updatedAt: number;
  readonly endedAt?: number;
  readonly recoveryReason?: string;
}

/** One segment's checkpoint, together with the meeting's status and duration at that moment. */
export interface MeetingCheckpointInput {
  readonly meetingId: string;
  readonly segmentId: string;
  readonly segmentIndex: number;
  readonly startedAt: number;
  readonly stableText: string;
  readonly draftText: string;
  readonly transcriptRevision: number;
  readonly status: MeetingSegmentStatus;
  readonly sessionStatus: MeetingStatus;
  readonly startOffsetMs: number;
  readonly endOffsetMs?: number;
  readonly durationSec: number;
  readonly audioFilePath?: string;
  readonly checkpointAt: number;
}

export interface MeetingCheckpointResult {
  readonly applied: boolean;
  readonly transcriptRevision: number;
  readonly lastCheckpointAt: number;
}

export interface MeetingListQuery {
  readonly status?: MeetingStatus;
  readonly limit?: number;
  readonly offset?: number;
}

/**
 * The one web entry to the meeting data: the native commands inside the
 * native shell, an in-memory store in a plain browser. Failures reject with
 * the error text unchanged.
 */
export interface MeetingStore {
  createPlaceholder(session: MeetingSessionRecord, segment: MeetingSegmentRecord): Promise<MeetingDetail>;
  discardPlaceholder(meetingId: string): Promise<boolean>;
  checkpoint(input: MeetingCheckpointInput): Promise<MeetingCheckpointResult>;
  transition(update: MeetingStatusUpdate): Promise<MeetingSessionRecord>;
  list(query?: MeetingListQuery | null): Promise<MeetingSessionRecord[]>;
  get(meetingId: string): Promise<MeetingDetail | null>;
  delete(meetingId: string): Promise<boolean>;
  deleteWithAudio(meetingId: string): Promise<boolean>;
  markIncompleteRecoverable(nowMs: number): Promise<MeetingSessionRecord[]>;
  setAudioCaptureEnabled(meetingId: string, enabled: boolean, updatedAt: number): Promise<MeetingSessionRecord>;
}

/** Time and timers of the meeting blocks; tests hand in a fake one. */
export interface MeetingClock {
  now(): number;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/** The page's real clock. */
export const systemMeetingClock: MeetingClock = Object.freeze({
  now: () => Date.now(),
  setTimeout: (callback: () => void, ms: number): unknown => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle: unknown): void => globalThis.clearTimeout(handle as ReturnType<typeof globalThis.setTimeout>),
});

/** One captured audio frame: 16 kHz mono signed 16-bit little-endian PCM and its sequence number. */
export interface MeetingAudioFrame {
  readonly seq: number;
  readonly pcm: ArrayBuffer;
  readonly byteLength: number;
}

/** What the audio writer needs of a frame. */
export interface AcknowledgedAudioFrame {
  readonly seq: number;
  readonly pcm: ArrayBuffer;
}

/** The file operations under the audio writer (the meeting audio commands by default). */
export interface MeetingAudioOperations {
  begin(meetingId: string, segmentIndex: number, sampleRate: number): Promise<unknown>;
  append(meetingId: string, segmentIndex: number, pcmBase64: string): Promise<unknown>;
  finish(meetingId: string, segmentIndex: number): Promise<unknown>;
  abort(meetingId: string, segmentIndex: number): Promise<unknown>;
}

export interface MeetingAudioWriterOptions extends Partial<MeetingAudioOperations> {
  /** Hears the message of every failure that disabled the writer. */
  readonly onError?: (message: string) => void;
}

export interface MeetingAudioEnableInput {
  readonly meetingId: string;
  readonly segmentIndex: number;
  /** The first frame sequence number that belongs to the segment. */
  readonly firstFrameSeq: number;
  readonly sampleRate: number;
}

export interface MeetingAudioSegmentStart {
  readonly meetingId: string;
  readonly segmentIndex: number;
  readonly firstFrameSeq: number;
}

/** The meeting controller's view of the audio writer. */
export interface MeetingAudioWriterPort {
  isEnabled(): boolean;
  enable(input: MeetingAudioEnableInput): Promise<void>;
  disable(): Promise<void>;
  segmentStarted(input: MeetingAudioSegmentStart): Promise<void>;
  writeAcknowledgedFrames(
    meetingId: string,
    segmentId: string,
    segmentIndex: number,
    frames: readonly AcknowledgedAudioFrame[],
  ): Promise<void>;
}

/** Why a flush was asked for; the writer does not act on it. */
export type CheckpointFlushReason = "pause" | "stop" | "disconnect" | "rotation";

export interface CheckpointWriterOptions {
  readonly store: Pick<MeetingStore, "checkpoint">;
  readonly clock: MeetingClock;
  readonly draftIntervalMs: number;
  readonly retryIntervalMs: number;
  readonly persistentFailureMs: number;
  /** Called once when writes have kept failing for `persistentFailureMs`; what it throws is ignored. */
  readonly onPersistentFailure: (error: unknown) => void;
}

/** The meeting controller's view of the checkpoint writer. */
export interface CheckpointWriterPort {
  queueDraft(checkpoint: MeetingCheckpointInput): void;
  writeStable(checkpoint: MeetingCheckpointInput): void;
  flush(reason: CheckpointFlushReason, sessionStatus?: MeetingStatus): Promise<void>;
  seal(sessionStatus?: MeetingStatus): Promise<void>;
  drainForRecovery(sessionStatus?: MeetingStatus): Promise<void>;
  dispose(): Promise<void>;
}

/** The meeting controller's view of the acknowledgement buffer. */
export interface AckFrameBufferPort {
  readonly byteLength: number;
  push(frame: MeetingAudioFrame): boolean;
  orderedAfter(seq: number): MeetingAudioFrame[];
  exactRange(first: number, last: number): MeetingAudioFrame[];
  pruneThrough(seq: number): void;
  handleAcknowledgement(
    first: number,
    last: number,
    writer: (frames: readonly MeetingAudioFrame[]) => Promise<void> | void,
  ): Promise<void>;
}

/** The two transcript messages of the meeting protocol that are journaled and checkpointed. */
export type MeetingTranscriptMessage = MeetingSegmentTranscriptEvent | MeetingSegmentFinalEvent;

/** The journal event written for one transcript revision of a segment (or of a local meeting). */
export interface MeetingJournalEvent {
  readonly sessionId: string;
  readonly eventType: string;
  readonly revision: number;
  readonly text: string;
  readonly endOffsetMs?: number;
  readonly createdAt: number;
}

/** What transcript persistence needs of the journal client. */
export interface MeetingTranscriptJournal {
  appendEvent(input: MeetingJournalEvent & { readonly eventId: string }): Promise<unknown>;
}

/**
 * The meeting as transcript persistence sees it (the controller's session).
 * Persistence reads it at each step because it changes under it.
 */
export interface MeetingTranscriptSession {
  /** The meeting's current status; null when the controller is idle. */
  readonly status: MeetingStatus | null;
  /** The last detail read from the store, or null. */
  readonly detail: MeetingDetail | null;
  /** The meeting's input session, else the dictation's persisted one, else null. */
  readonly journalInputSessionId: string | null;
  readonly checkpointWriter: CheckpointWriterPort;
  /** The stop attempt number (0 before the first stop). */
  readonly stopAttempt: number;
  readonly stopping: boolean;
  readonly disposeRequested: boolean;
  /** Puts a segment changed in memory into the detail (by index). */
  updateSegment(segment: MeetingSegmentRecord): void;
  /** Disposes the current checkpoint writer, puts a new one in its place and waits for the old one's disposal. */
  renewCheckpointWriter(): Promise<void>;
  /** Shows the meeting; a failure to show it is ignored. */
  publishQuietly(): Promise<void>;
}

export interface MeetingTranscriptPersistenceOptions {
  readonly journal: MeetingTranscriptJournal;
  readonly session: MeetingTranscriptSession;
  /** Pauses the meeting with "storage_failure" (queued; persistence does not wait for it). */
  readonly pauseForStorageFailure: () => void;
  readonly clock: Pick<MeetingClock, "now">;
  /** Id factory for journal events; default a random UUID. */
  readonly createEventId?: () => string;
}
