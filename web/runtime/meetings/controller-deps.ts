// What the meeting session controller is handed by the runtime host. The
// shapes are structural and minimal, so the real capture owner, stream
// clients, journal client and window adapter fit them as they are, and tests
// hand in small fakes.

import type { CaptureSink, MeetingRecoveryReservation, PromotionBarrier } from "../capture";
import type { StreamHandlers } from "../stream/client";
import type { MeetingPromotionAcceptedEvent, StreamReadyEvent } from "../stream/events";
import type { PcmBuffer } from "../stream/framing";
import type { MeetingSession } from "./session";
import type { MeetingRuntimeSnapshot } from "./session-state";
import type {
  AckFrameBufferPort,
  CheckpointWriterOptions,
  CheckpointWriterPort,
  MeetingAudioWriterPort,
  MeetingClock,
  MeetingStatus,
  MeetingStore,
  MeetingTranscriptJournal,
  MeetingTranscriptMessage,
  MeetingTranscriptPersistenceOptions,
} from "./types";

/** The capture owner as the meeting controller drives it. */
export interface MeetingCapturePort {
  pause(): void;
  resume(sink: CaptureSink, reservation?: MeetingRecoveryReservation | null): Promise<void>;
  resumeCurrentSink(): Promise<void>;
  stop(): void;
  nextFrameSeq(): number;
  releaseMeetingRecoveryReservation(reservation: MeetingRecoveryReservation | null | undefined): void;
  beginPromotionBarrier?(): PromotionBarrier;
  completePromotionBarrier?(barrier: PromotionBarrier, sink: CaptureSink): void;
  rollbackPromotionBarrier?(barrier: PromotionBarrier): void;
}

/** One streaming connection as the meeting controller uses it. */
export interface MeetingStreamClient {
  connect(handlers: StreamHandlers): Promise<StreamReadyEvent>;
  startRecoveredMeeting(meetingId: string, segmentIndex: number, startOffsetMs: number, firstFrameSeq: number): void;
  reconnectMeeting(meetingId: string, lastAckedFrameSeq: number, nextSegmentIndex: number): void;
  pauseMeeting(meetingId: string): void;
  stopMeeting(meetingId: string): void;
  sendAudio(sequence: number, pcm: PcmBuffer): void;
  promoteToMeeting?(inputSessionId: string, meetingId: string, elapsedMs: number): void;
  close(): void;
}

/** The runtime's current stream client, lent to the meeting controller. */
export interface MeetingStreamLease {
  /** The current client; throws when there is none. */
  current(): MeetingStreamClient;
  /** Makes the client current and routes the stream's events to the meeting. */
  replace(client: MeetingStreamClient): void;
  createReconnectClient(): MeetingStreamClient;
  /** Closes the current client. */
  quiesceForRecovery(): unknown;
  activateMeetingHandlers(meetingId: string): void;
}

/** The journal client as the meeting controller uses it. */
export interface MeetingJournalPort extends MeetingTranscriptJournal {
  markRecoverable(sessionId: string, reasonCode: string, updatedAt: number): Promise<unknown>;
}

/** The meeting window and overlay, as the runtime host adapts them. */
export interface MeetingWindowPort {
  prepare(meetingId: string): unknown;
  show(meetingId: string): unknown;
  hide(): unknown;
  publish(snapshot: MeetingRuntimeSnapshot): unknown;
}

/** A journal status of an input session, as the permanent deletion answers it. */
export interface MeetingInputDeletionStatus {
  readonly sessionId: string;
  readonly state: string;
  readonly syncState: string;
  readonly deletionState: string;
  readonly [field: string]: unknown;
}

/** The transcript pipeline: journal first, then checkpoint, every meeting transcript message. */
export interface MeetingTranscriptPipeline {
  readonly idempotencyRecordCount: number;
  /** Queues one transcript or final message of the service. */
  enqueueMessage(message: MeetingTranscriptMessage): Promise<void>;
  /** Waits for the queue, then retries the failed messages; fails while one still fails. */
  drainOnlineTranscripts(includeCurrent?: boolean): Promise<void>;
  /** Drains to a fixed point, renews the checkpoint writer, and forgets queues and records. */
  resetForRecovery(status: MeetingStatus): Promise<void>;
  /** Settles when the queue has stopped growing and every queued write has run. */
  whenIdle(): Promise<void>;
  /** Forgets queues, failure records and idempotency records. */
  reset(): void;
}

export interface MeetingSessionControllerFactories {
  readonly createAckBuffer?: (maxBytes: number) => AckFrameBufferPort;
  readonly createCheckpointWriter?: (options: CheckpointWriterOptions) => CheckpointWriterPort;
  readonly createTranscriptPipeline?: (options: MeetingTranscriptPersistenceOptions) => MeetingTranscriptPipeline;
}

export interface MeetingSessionControllerOptions extends MeetingSessionControllerFactories {
  readonly capture: MeetingCapturePort;
  readonly streamLease: MeetingStreamLease;
  readonly store: MeetingStore;
  /** Absent when the runtime writes no meeting audio. */
  readonly audioWriter?: MeetingAudioWriterPort;
  readonly journal: MeetingJournalPort;
  /** The dictation's persisted input session id, used when the controller has none. */
  readonly getInputSessionId?: () => string | null | undefined;
  /** Takes the capture owner's meeting-recovery reservation for the input session. */
  readonly prepareRecoveryCapture: (
    inputSessionId: string,
  ) => Promise<MeetingRecoveryReservation> | MeetingRecoveryReservation;
  readonly drainInputSnapshot?: (inputSessionId: string) => unknown;
  /** Stops capture and stream, runs the drain, finalises the journal session and clears the recording state. */
  readonly finalizeLocalInput: (inputSessionId: string, drain: () => Promise<void>) => Promise<unknown>;
  readonly window: MeetingWindowPort;
  readonly clock: MeetingClock;
  /** How long start, promotion and stop acknowledgements are awaited; 5000 ms. */
  readonly promotionAckTimeoutMs?: number;
  /** How long a reconnect may take before the meeting pauses; 30000 ms. */
  readonly reconnectBufferMs?: number;
  /** The pauses before the 2nd, 3rd, 4th and every later reconnect attempt; 250, 500, 1000, 2000 ms. */
  readonly reconnectDelaysMs?: readonly number[];
  /** How long a reconnect acceptance is awaited; 2000 ms. */
  readonly reconnectAckTimeoutMs?: number;
  readonly isPromotionSupported?: () => boolean;
  readonly createMeetingId?: () => string;
  readonly createSegmentId?: (meetingId: string, segmentIndex: number) => string;
  readonly createRecoveryClaimId?: () => string;
  readonly createEventId?: () => string;
  /** Plugs in promotion and local meeting mode. */
  readonly createPromotion?: (core: MeetingPromotionCore) => MeetingPromotionHandlers;
}

/** The dictation's side of a promotion's answer. */
export interface MeetingPromotionResult {
  readonly mode: "online" | "local";
  readonly reasonCode?: string;
}

/** A transcript of the dictation stream, handed on while a meeting runs locally. */
export interface MeetingLegacyTranscript {
  readonly text: string;
  readonly revision: number;
  readonly durationSec: number;
}

/**
 * Promotion of a dictation into a meeting and local meeting mode, plugged
 * into the controller by `createPromotion`. Without it `prepare` and
 * `promote` fail with "meeting_promotion_unavailable" and dictation
 * transcripts are ignored.
 */
export interface MeetingPromotionHandlers {
  prepare(inputSessionId: string, draftText: string): Promise<void>;
  promote(inputSessionId: string, elapsedMs: number): Promise<MeetingPromotionResult>;
  handleLegacyTranscript(transcript: MeetingLegacyTranscript): Promise<void>;
  /** `continueRecording` of a meeting in local mode. */
  continueLocal(): Promise<void>;
  /** The stop of a meeting in local mode. */
  stopLocal(): Promise<void>;
  /** Settles when no promotion runs (its failure ignored). */
  whenPromotionSettled(): Promise<void>;
  /** The service accepted a promotion; true when a running promotion took the acceptance. */
  acceptPromotion?(event: MeetingPromotionAcceptedEvent): boolean;
}

/** The id factories of the controller (random UUIDs unless the options give others). */
export interface MeetingIds {
  meeting(): string;
  segment(meetingId: string, segmentIndex: number): string;
  recoveryClaim(): string;
}

/** What a promotion module is handed by the controller. */
export interface MeetingPromotionCore {
  readonly options: MeetingSessionControllerOptions;
  /** The meeting's state and its transitions. */
  readonly session: MeetingSession;
  readonly ids: MeetingIds;
  /** How long a promotion acknowledgement is awaited. */
  readonly ackTimeoutMs: number;
  /** The capture sink of the meeting. */
  readonly meetingSink: CaptureSink;
  /** Whether a permanent window clean-up is still pending. */
  hasPendingPermanentCleanup(): boolean;
  /** Back to idle: the session and every collaborator's state of the meeting. */
  resetCompletedSession(): void;
  markRecoverable(inputSessionId: string | null | undefined, text: string, reason: string): Promise<void>;
  cancelReconnect(): void;
}
