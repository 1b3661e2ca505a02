// The meeting session controller: runs one meeting at a time on top of the
// voice runtime's capture, streaming connection and journal.
//
// What holds it together:
// - control operations (continue, pause, stop, cancel, dispose) run one after
//   another on one promise chain; a failure does not block the next one;
// - every stored status change that races with someone else (the meetings
//   page, an earlier run) is guarded by the expected status and a recovery
//   claim id, and a refusal answers the unchanged record, which is checked;
// - audio sent to the service stays in the acknowledgement buffer until the
//   service acknowledges it, so it can be sent again after a reconnect and
//   written to the segment's audio file;
// - a failure never loses what the service said: the meeting pauses or
//   becomes recoverable with its text stored.

import type { CaptureSink, CapturedFrame, MeetingRecoveryReservation } from "../capture";
import type { StreamHandlers } from "../stream/client";
import type { MeetingSegmentStartedEvent, MeetingStreamEvent } from "../stream/events";
import { AckFrameBuffer } from "./ack-buffer";
import { PermanentCancellation } from "./cancellation";
import { CheckpointWriter } from "./checkpoint-writer";
import type {
  MeetingInputDeletionStatus,
  MeetingLegacyTranscript,
  MeetingPromotionCore,
  MeetingPromotionHandlers,
  MeetingPromotionResult,
  MeetingSessionControllerOptions,
  MeetingStreamClient,
  MeetingTranscriptPipeline,
} from "./controller-deps";
import { MeetingTranscriptPersistence } from "./persistence";
import { MeetingReconnect, requireMeetingCapabilities } from "./reconnect";
import {
  buildMeetingSnapshot,
  lastSegment,
  reduceMeetingStatus,
  segmentText,
  type MeetingRuntimeSnapshot,
  type MeetingRuntimeState,
  type MeetingStatusEvent,
} from "./session-state";
import type {
  AckFrameBufferPort,
  CheckpointWriterOptions,
  CheckpointWriterPort,
  MeetingDetail,
  MeetingSegmentRecord,
  MeetingStatus,
  MeetingTranscriptPersistenceOptions,
} from "./types";
import { createWaiter, errorMessage, fail, ignoreFailure, MeetingError, withTimeout, type Waiter } from "./waiter";

export const MEETING_AUDIO_BUFFER_BYTES = 960_000;
export const MEETING_SAMPLE_RATE = 16_000;
export const CHECKPOINT_DRAFT_INTERVAL_MS = 5_000;
export const CHECKPOINT_RETRY_INTERVAL_MS = 1_000;
export const CHECKPOINT_PERSISTENT_FAILURE_MS = 15_000;
export const DEFAULT_ACK_TIMEOUT_MS = 5_000;

/** Shown in the meeting window after a meeting audio file could not be written. */
export const MEETING_AUDIO_FAILURE_MESSAGE = "本地录音保存失败，会议文字仍在保存。请检查磁盘空间后重试。";

/** A recovery whose rollback could not be stored; the next continue of the meeting picks it up. */
interface RecoveryOrphan {
  readonly meetingId: string;
  readonly claimId: string;
  readonly initialStatus: MeetingStatus;
}

interface ControlOptions {
  /** Dispose and the permanent cancellation run while their own flags are set. */
  readonly bypassShutdownFlags?: boolean;
}

function randomUuid(): string {
  return crypto.randomUUID();
}

function defaultSegmentId(meetingId: string, segmentIndex: number): string {
  return `${meetingId}-segment-${segmentIndex}`;
}

function greatestSegmentIndex(detail: MeetingDetail): number {
  return lastSegment(detail)?.segmentIndex ?? -1;
}

function isTerminal(status: MeetingStatus): boolean {
  return status === "completed" || status === "failed";
}

export class MeetingSessionController {
  // The meeting and what the controller holds of it.
  private state: MeetingRuntimeState | null = null;
  private inputSessionId: string | null = null;
  private preparedDraft = "";
  private detail: MeetingDetail | null = null;

  // Audio.
  private buffer: AckFrameBufferPort;
  private lastAckedFrameSeq = 0;
  private bufferFullPauseQueued = false;
  private recoveryCaptureReservation: MeetingRecoveryReservation | null = null;

  // Checkpoints and transcripts.
  private checkpointWriter: CheckpointWriterPort;
  private checkpointSealed = false;
  private readonly transcripts: MeetingTranscriptPipeline;

  // One-shot waiters.
  private pendingStart: Waiter<MeetingSegmentStartedEvent> | null = null;
  /**
   * The segment a recovered start is opening. The start stores it itself once
   * the meeting records; the service's own announcement of it is not stored
   * meanwhile, since its checkpoint would carry the claim's `reconnecting`
   * over the `recording` the start has just stored.
   */
  private recoveredStartSegmentIndex: number | null = null;
  /** A running recovered start, up to the storing of its segment; null otherwise. */
  private recoveredStartInFlight: Promise<void> | null = null;
  private pendingEnded: Waiter<void> | null = null;

  // Stop.
  private stopPromise: Promise<void> | null = null;
  private stopAttempt = 0;
  private providerEnded = false;
  private inputFinalizationStarted = false;
  private inputFinalized = false;

  private controlChain: Promise<unknown> = Promise.resolve();
  private onlineRecoveryOrphan: RecoveryOrphan | null = null;

  // Shut-down.
  private disposed = false;
  private disposeRequested = false;
  private disposePromise: Promise<void> | null = null;

  private readonly reconnect: MeetingReconnect;
  private readonly cancellation: PermanentCancellation;
  /** The meeting runs without the meeting protocol; only promotion turns it on. */
  private localMode = false;
  private readonly promotion: MeetingPromotionHandlers | null;

  private readonly meetingSink: CaptureSink = { accept: (frame: CapturedFrame) => this.acceptFrame(frame) };
  private readonly streamHandlers: StreamHandlers = {
    onTranscript: () => undefined,
    onFinal: () => undefined,
    onError: () => void this.handleSocketDisconnect("stream_error").catch(() => undefined),
    onDisconnect: () => void this.handleSocketDisconnect("stream_disconnected").catch(() => undefined),
    onMeetingEvent: (event) => this.handleStreamEvent(event),
  };

  private readonly ackTimeoutMs: number;
  private readonly createMeetingId: () => string;
  private readonly createSegmentId: (meetingId: string, segmentIndex: number) => string;
  private readonly createRecoveryClaimId: () => string;

  constructor(private readonly options: MeetingSessionControllerOptions) {
    this.ackTimeoutMs = options.promotionAckTimeoutMs ?? DEFAULT_ACK_TIMEOUT_MS;
    this.createMeetingId = options.createMeetingId ?? randomUuid;
    this.createSegmentId = options.createSegmentId ?? defaultSegmentId;
    this.createRecoveryClaimId = options.createRecoveryClaimId ?? randomUuid;
    this.buffer = this.newBuffer();
    this.checkpointWriter = this.newCheckpointWriter();
    this.transcripts = this.newTranscriptPipeline();
    this.reconnect = new MeetingReconnect({
      clock: options.clock,
      store: options.store,
      streamLease: options.streamLease,
      bufferMs: options.reconnectBufferMs,
      delaysMs: options.reconnectDelaysMs,
      ackTimeoutMs: options.reconnectAckTimeoutMs,
      state: () => this.state,
      apply: (event) => this.apply(event),
      isDisposing: () => this.disposeRequested,
      currentDurationSec: () => this.currentDurationSec(),
      streamHandlers: () => this.streamHandlers,
      flushCheckpoints: (reason) => this.checkpointWriter.flush(reason),
      publish: () => this.publishQuietly(),
      refreshDetail: () => this.refreshDetail(),
      applyPersistedTruth: (detail, reason) => this.applyPersistedTruth(detail, reason),
      refreshAndPublishPersistedTruth: (meetingId) => this.refreshAndPublishPersistedTruth(meetingId),
      nextSegmentIndex: () => (this.detail ? greatestSegmentIndex(this.detail) + 1 : 0),
      lastAckedFrameSeq: () => this.lastAckedFrameSeq,
      acceptReconnect: (lastFrameSeq) => this.acceptReconnect(lastFrameSeq),
      pause: (reason) => this.pause(reason),
    });
    this.cancellation = new PermanentCancellation({
      state: () => this.state,
      inputSessionId: () => this.inputSessionId,
      enqueue: (work) => this.enqueue(work, { bypassShutdownFlags: true }),
      stopActivity: () => this.stopActivityForCancellation(),
      deleteWithAudio: (meetingId) => this.options.store.deleteWithAudio(meetingId),
      reset: () => this.resetCompletedSession({ keepPermanentCancellation: true }),
      window: options.window,
    });
    this.promotion = options.createPromotion?.(this.promotionCore()) ?? null;
  }

  // ---------------------------------------------------------------- queries

  getState(): MeetingRuntimeState {
    if (this.state === null) fail("meeting_not_prepared");
    return { ...this.state };
  }

  getIdempotencyRecordCount(): number {
    return this.transcripts.idempotencyRecordCount;
  }

  getPermanentDeletionIdentity(filter: { meetingId?: string | null; inputSessionId?: string | null } = {}) {
    return this.cancellation.identity(filter);
  }

  // -------------------------------------------------------------- promotion

  prepare(inputSessionId: string, draftText = ""): Promise<void> {
    if (this.promotion === null) return Promise.reject(new MeetingError("meeting_promotion_unavailable"));
    return this.promotion.prepare(inputSessionId, draftText);
  }

  promote(inputSessionId: string, elapsedMs: number): Promise<MeetingPromotionResult> {
    if (this.promotion === null) return Promise.reject(new MeetingError("meeting_promotion_unavailable"));
    return this.promotion.promote(inputSessionId, elapsedMs);
  }

  /** A dictation transcript; only a meeting in local mode takes it. */
  handleLegacyTranscript(transcript: MeetingLegacyTranscript): Promise<void> {
    if (this.promotion === null || this.disposeRequested) return Promise.resolve();
    return this.promotion.handleLegacyTranscript(transcript);
  }

  // ------------------------------------------------------ control operations

  startRecoveredMeeting(meetingId: string, segmentIndex: number, startOffsetMs: number): Promise<void> {
    return this.enqueue(() => this.runRecoveredStart(meetingId, segmentIndex, startOffsetMs));
  }

  continueRecording(): Promise<void> {
    return this.enqueue(async () => {
      const state = this.state;
      if (state === null) fail("meeting_not_prepared");
      if (this.localMode && this.promotion !== null) return this.promotion.continueLocal();
      const orphaned =
        this.onlineRecoveryOrphan?.meetingId === state.meetingId && (state.status === "recording" || state.status === "reconnecting");
      if (state.status !== "paused" && state.status !== "recoverable" && !orphaned) return;
      const detail = await this.options.store.get(state.meetingId);
      if (detail === null) fail("meeting_not_found");
      this.assertNotShuttingDown();
      await this.runRecoveredStart(state.meetingId, greatestSegmentIndex(detail) + 1, Math.round(detail.session.durationSec * 1000));
    });
  }

  pause(reason = "user_paused"): Promise<void> {
    return this.enqueue(() => this.runPause(reason));
  }

  stop(): Promise<void> {
    if (this.stopPromise !== null) return this.stopPromise;
    const promise = this.enqueue(() => this.runStop()).finally(() => {
      if (this.stopPromise === promise) this.stopPromise = null;
    });
    this.stopPromise = promise;
    return promise;
  }

  cancelPermanently(
    meetingId: string,
    deleteInputSession: (inputSessionId: string) => Promise<MeetingInputDeletionStatus>,
  ): Promise<MeetingInputDeletionStatus> {
    return this.cancellation.cancel(meetingId, deleteInputSession);
  }

  dispose(): Promise<void> {
    if (this.disposePromise !== null) return this.disposePromise;
    this.disposeRequested = true;
    this.disposePromise = this.enqueue(() => this.runDispose(), { bypassShutdownFlags: true });
    return this.disposePromise;
  }

  // ------------------------------------------------- stream and capture input

  /** The meeting sink of the capture owner. */
  acceptFrame(frame: CapturedFrame): void {
    if (this.disposeRequested || this.cancellation.requested) return;
    const state = this.state;
    if (state === null || (state.status !== "recording" && state.status !== "reconnecting")) return;
    if (!this.buffer.push(frame)) {
      // 30 s of audio the service has not acknowledged: pause rather than grow.
      if (!this.bufferFullPauseQueued) {
        this.bufferFullPauseQueued = true;
        this.pause("reconnect_buffer_full")
          .catch(() => undefined)
          .finally(() => {
            this.bufferFullPauseQueued = false;
          });
      }
      return;
    }
    this.apply({ type: "audioReceived", meetingId: state.meetingId, frameSeq: frame.seq });
    if (this.state?.status !== "recording") return;
    try {
      this.options.streamLease.current().sendAudio(frame.seq, frame.pcm);
    } catch {
      void this.handleSocketDisconnect("audio_send_failed").catch(() => undefined);
    }
  }

  /** One meeting message of the stream client. */
  async handleStreamEvent(event: MeetingStreamEvent): Promise<void> {
    const state = this.state;
    if (state === null || event.meetingId !== state.meetingId) return;
    if (this.disposeRequested || this.disposed || this.cancellation.requested) return;
    switch (event.type) {
      case "meeting_promotion_accepted":
        if (this.promotion?.acceptPromotion?.(event)) return;
        // Without a running promotion, the acceptance of a promoting meeting still makes it recording.
        if (state.status === "promoting") {
          this.apply({ type: "promotionAccepted", meetingId: state.meetingId });
          await this.options.store.transition({
            meetingId: state.meetingId,
            status: "recording",
            durationSec: event.durationSec,
            updatedAt: this.now(),
          });
          await this.publishQuietly();
        }
        return;
      case "meeting_reconnect_accepted":
        this.reconnect.accept(event);
        return;
      case "meeting_start_accepted":
        this.pendingStart?.resolve(event);
        return;
      case "meeting_segment_started":
        if (event.segmentIndex === this.recoveredStartSegmentIndex) return;
        await this.openSegment(event);
        return;
      case "meeting_segment_transcript":
      case "meeting_segment_final":
        await this.transcripts.enqueueMessage(event);
        return;
      case "meeting_audio_ack":
        await this.handleAudioAck(event.firstFrameSeq, event.lastFrameSeq, event.segmentId, event.segmentIndex);
        return;
      case "meeting_state":
        if (event.state === "ended") {
          this.providerEnded = true;
          this.pendingEnded?.resolve();
        }
        return;
      case "meeting_error":
        if (!event.recoverable) await this.markRecoverable(this.inputSessionId, this.currentText(), event.code);
        return;
    }
  }

  /** The stream was lost: reconnect for at most 30 s, then pause. */
  handleSocketDisconnect(reason: string): Promise<void> {
    return this.reconnect.handleDisconnect(reason);
  }

  // ------------------------------------------------------------- audio files

  async toggleAudioCapture(): Promise<void> {
    await this.whenPromotionSettled();
    // A start publishes "recording" before it stores its new segment; the
    // audio file belongs to that segment, not to the one before it.
    await this.recoveredStartInFlight;
    const writer = this.options.audioWriter;
    const state = this.state;
    if (writer === undefined || state === null) return;
    if (state.status !== "recording" && state.status !== "reconnecting" && state.status !== "paused") return;
    const { meetingId } = state;
    try {
      if (writer.isEnabled()) {
        await writer.disable();
        await this.options.store.setAudioCaptureEnabled(meetingId, false, this.now());
      } else {
        const fresh = await this.options.store.get(meetingId);
        const segment = lastSegment(fresh ?? this.detail);
        if (segment === undefined) fail("meeting_segment_not_found");
        await writer.enable({
          meetingId,
          segmentIndex: segment.segmentIndex,
          firstFrameSeq: this.options.capture.nextFrameSeq(),
          sampleRate: MEETING_SAMPLE_RATE,
        });
        await this.options.store.setAudioCaptureEnabled(meetingId, true, this.now());
      }
      await this.refreshDetail();
      if (this.state !== null) this.state = this.withoutAudioError(this.state);
      await this.publish();
    } catch (error) {
      await this.handleAudioFailure();
      throw error;
    }
  }

  // ------------------------------------------------------------ interruption

  /** Interrupts the meeting, keeping its text: the stored meeting becomes recoverable. */
  async markRecoverable(inputSessionId: string | null | undefined, text: string, reason: string): Promise<void> {
    const state = this.state;
    if (state === null || state.status === "completed") return;
    if (inputSessionId && this.inputSessionId && inputSessionId !== this.inputSessionId) return;
    const { meetingId } = state;
    await ignoreFailure(() => this.options.capture.pause());
    this.releaseReservation();
    let checkpointFailure: unknown = null;
    const detail = (await this.options.store.get(meetingId).catch(() => null)) ?? this.detail;
    const last = lastSegment(detail);
    if (detail !== null && last !== undefined && text !== "") {
      try {
        await this.options.store.checkpoint({
          ...this.checkpointOf(last, detail),
          draftText: text,
          status: "interrupted",
          sessionStatus: "recoverable",
          durationSec: detail.session.durationSec,
          checkpointAt: this.now(),
        });
      } catch (error) {
        checkpointFailure = error;
      }
    }
    if (this.state === null || this.state.status === "completed") return;
    const answer = await this.options.store.transition({
      meetingId,
      status: "recoverable",
      durationSec: detail?.session.durationSec ?? this.currentDurationSec(),
      updatedAt: this.now(),
      recoveryReason: reason,
    });
    this.state = { ...this.state, status: answer.status, ...(answer.recoveryReason === undefined ? {} : { recoveryReason: answer.recoveryReason }) };
    await ignoreFailure(() => this.refreshDetail());
    await this.publishQuietly();
    if (checkpointFailure !== null) throw checkpointFailure;
  }

  // ================================================================ internals

  private now(): number {
    return this.options.clock.now();
  }

  private enqueue<T>(work: () => Promise<T>, options: ControlOptions = {}): Promise<T> {
    if (!options.bypassShutdownFlags) {
      if (this.disposeRequested) return Promise.reject(new MeetingError("meeting_disposed"));
      if (this.cancellation.requested) return Promise.reject(new MeetingError("meeting_permanent_cancel_pending"));
    }
    const run = this.controlChain.then(work);
    this.controlChain = run.catch(() => undefined);
    return run;
  }

  /** Long operations check between their steps that nobody shut them down meanwhile. */
  private assertNotShuttingDown(): void {
    if (this.disposeRequested) fail("meeting_disposed");
    if (this.cancellation.requested) fail("meeting_permanent_cancel_pending");
  }

  private apply(event: MeetingStatusEvent): void {
    if (this.state !== null) this.state = reduceMeetingStatus(this.state, event);
  }

  private newBuffer(): AckFrameBufferPort {
    const create = this.options.createAckBuffer ?? ((maxBytes: number) => new AckFrameBuffer(maxBytes));
    return create(MEETING_AUDIO_BUFFER_BYTES);
  }

  private newCheckpointWriter(): CheckpointWriterPort {
    const create = this.options.createCheckpointWriter ?? ((options: CheckpointWriterOptions) => new CheckpointWriter(options));
    return create({
      store: this.options.store,
      clock: this.options.clock,
      draftIntervalMs: CHECKPOINT_DRAFT_INTERVAL_MS,
      retryIntervalMs: CHECKPOINT_RETRY_INTERVAL_MS,
      persistentFailureMs: CHECKPOINT_PERSISTENT_FAILURE_MS,
      onPersistentFailure: () => void this.pause("storage_failure").catch(() => undefined),
    });
  }

  private newTranscriptPipeline(): MeetingTranscriptPipeline {
    const create =
      this.options.createTranscriptPipeline ?? ((options: MeetingTranscriptPersistenceOptions) => new MeetingTranscriptPersistence(options));
    return create({
      journal: this.options.journal,
      clock: this.options.clock,
      ...(this.options.createEventId === undefined ? {} : { createEventId: this.options.createEventId }),
      host: {
        status: () => this.state?.status ?? null,
        detail: () => this.detail,
        updateSegment: (segment) => this.updateSegment(segment),
        inputSessionId: () => this.inputSessionId ?? this.options.getInputSessionId?.() ?? null,
        checkpointWriter: () => this.checkpointWriter,
        renewCheckpointWriter: () => this.renewCheckpointWriter(),
        stopAttempt: () => this.stopAttempt,
        isStopping: () => this.stopPromise !== null,
        isDisposing: () => this.disposeRequested,
        pauseForStorageFailure: () => void this.pause("storage_failure").catch(() => undefined),
        publish: () => void this.publishQuietly(),
      },
    });
  }

  private async renewCheckpointWriter(): Promise<void> {
    const old = this.checkpointWriter;
    this.checkpointWriter = this.newCheckpointWriter();
    this.checkpointSealed = false;
    await old.dispose();
  }

  private updateSegment(segment: MeetingSegmentRecord): void {
    const detail = this.detail;
    if (detail === null) return;
    const others = detail.segments.filter((s) => s.segmentIndex !== segment.segmentIndex);
    this.detail = { ...detail, segments: [...others, segment].sort((a, b) => a.segmentIndex - b.segmentIndex) };
  }

  private async refreshDetail(): Promise<MeetingDetail | null> {
    const state = this.state;
    if (state === null) return this.detail;
    const detail = await this.options.store.get(state.meetingId);
    if (detail !== null) this.detail = detail;
    return detail;
  }

  /** The meeting's duration now: the end of the last segment, else what is stored. */
  private currentDurationSec(): number {
    const last = lastSegment(this.detail);
    if (last?.endOffsetMs !== undefined && last.endOffsetMs !== null) return Math.max(last.endOffsetMs / 1000, this.detail?.session.durationSec ?? 0);
    return this.detail?.session.durationSec ?? this.state?.durationSec ?? 0;
  }

  /** The text kept when the meeting is interrupted: the last segment's, else the dictation's. */
  private currentText(): string {
    const last = lastSegment(this.detail);
    return last !== undefined ? segmentText(last) : this.preparedDraft;
  }

  private checkpointOf(segment: MeetingSegmentRecord, detail: MeetingDetail) {
    return {
      meetingId: detail.session.id,
      segmentId: segment.id,
      segmentIndex: segment.segmentIndex,
      startedAt: segment.startedAt,
      stableText: segment.stableText,
      draftText: segment.draftText,
      transcriptRevision: segment.transcriptRevision,
      startOffsetMs: segment.startOffsetMs,
      ...(segment.endOffsetMs === undefined ? {} : { endOffsetMs: segment.endOffsetMs }),
      ...(segment.audioFilePath === undefined ? {} : { audioFilePath: segment.audioFilePath }),
    };
  }

  private snapshot(): MeetingRuntimeSnapshot | null {
    if (this.state === null) return null;
    return buildMeetingSnapshot(this.state, {
      detail: this.detail,
      preparedDraft: this.preparedDraft,
      writerEnabled: this.options.audioWriter?.isEnabled(),
    });
  }

  private async publish(): Promise<void> {
    const snapshot = this.snapshot();
    if (snapshot !== null) await this.options.window.publish(snapshot);
  }

  private publishQuietly(): Promise<void> {
    return ignoreFailure(() => this.publish());
  }

  private withoutAudioError(state: MeetingRuntimeState): MeetingRuntimeState {
    const next = { ...state };
    delete (next as { audioError?: string }).audioError;
    return next;
  }

  private releaseReservation(): void {
    const reservation = this.recoveryCaptureReservation;
    this.recoveryCaptureReservation = null;
    if (reservation === null) return;
    try {
      this.options.capture.releaseMeetingRecoveryReservation(reservation);
    } catch {
      // The owner holds another reservation; ours is gone either way.
    }
  }

  /** Takes what the store holds as the truth and shows it. */
  private applyPersistedTruth(detail: MeetingDetail, reason: string | undefined = detail.session.recoveryReason): void {
    this.detail = detail;
    const last = lastSegment(detail);
    const base: MeetingRuntimeState = this.state ?? { meetingId: detail.session.id, status: detail.session.status };
    const next: MeetingRuntimeState = {
      ...base,
      meetingId: detail.session.id,
      status: detail.session.status,
      durationSec: detail.session.durationSec,
      segmentIndex: Math.max(0, last?.segmentIndex ?? 0),
      ...(last === undefined ? {} : { transcript: segmentText(last), transcriptRevision: last.transcriptRevision }),
    };
    if (reason === undefined) delete (next as { recoveryReason?: string }).recoveryReason;
    else (next as { recoveryReason?: string }).recoveryReason = reason;
    this.state = next;
    void this.publishQuietly();
  }

  private async refreshAndPublishPersistedTruth(meetingId: string): Promise<void> {
    const detail = await this.options.store.get(meetingId);
    if (detail !== null) this.applyPersistedTruth(detail);
  }

  /** The stored meeting must hold this status and claim. */
  private async requirePersistedRecoveryStatus(meetingId: string, status: MeetingStatus, claimId: string): Promise<MeetingDetail> {
    const detail = await this.options.store.get(meetingId);
    if (detail === null) fail("meeting_not_found");
    const stored = detail.session;
    if (isTerminal(stored.status)) fail(`meeting_recovery_terminal_${stored.status}`);
    if (stored.status !== status || stored.recoveryClaimId !== claimId) fail("meeting_recovery_claim_lost");
    return detail;
  }

  // ------------------------------------------------ continue in a new segment

  private async runRecoveredStart(meetingId: string, segmentIndex: number, startOffsetMs: number): Promise<void> {
    const run = this.runRecoveredStartSteps(meetingId, segmentIndex, startOffsetMs);
    const settled = run.catch(() => undefined);
    this.recoveredStartInFlight = settled;
    try {
      await run;
    } finally {
      if (this.recoveredStartInFlight === settled) this.recoveredStartInFlight = null;
    }
  }

  private async runRecoveredStartSteps(meetingId: string, segmentIndex: number, startOffsetMs: number): Promise<void> {
    const { store, capture, streamLease, clock } = this.options;
    // A finished meeting stays shown until the next start replaces it.
    if (this.state?.status === "completed") this.resetCompletedSession();
    const firstRun = this.state === null;

    let detail = await store.get(meetingId);
    if (detail === null) fail("meeting_not_found");
    this.assertNotShuttingDown();
    const orphan = this.onlineRecoveryOrphan?.meetingId === meetingId ? this.onlineRecoveryOrphan : null;
    const storedStatus = detail.session.status;
    const resumable =
      storedStatus === "recoverable" ||
      storedStatus === "paused" ||
      (orphan !== null && (storedStatus === "recording" || storedStatus === "reconnecting"));
    if (!resumable) fail("meeting_not_recoverable");
    if (this.state !== null && this.state.meetingId !== meetingId) fail("meeting_already_prepared");
    const inputSessionId = detail.session.inputSessionId;
    if (!inputSessionId) fail("meeting_input_session_missing");

    let initialStatus: MeetingStatus;
    let claimId: string;
    if (orphan !== null) {
      const sameClaim = detail.session.recoveryClaimId === orphan.claimId;
      const liveStatus = storedStatus === "recording" || storedStatus === "reconnecting";
      if (!sameClaim || (!liveStatus && storedStatus !== orphan.initialStatus)) {
        this.onlineRecoveryOrphan = null;
        this.applyPersistedTruth(detail);
        fail("meeting_recovery_claim_lost");
      }
      initialStatus = orphan.initialStatus;
      claimId = orphan.claimId;
    } else {
      if (detail.session.recoveryClaimId !== undefined) fail("meeting_recovery_claim_lost");
      initialStatus = storedStatus;
      claimId = this.createRecoveryClaimId();
    }

    let claimed = false;
    let client: MeetingStreamClient | null = null;
    let captureResumed = false;
    let started = false;
    let startedSegment: MeetingSegmentStartedEvent | null = null;
    try {
      this.recoveryCaptureReservation = await this.options.prepareRecoveryCapture(inputSessionId);
      this.assertNotShuttingDown();

      if (orphan !== null && detail.session.status !== initialStatus) {
        const back = await store.transition({
          meetingId,
          expectedStatus: detail.session.status,
          expectedRecoveryClaimId: claimId,
          status: initialStatus,
          recoveryClaimId: claimId,
          durationSec: detail.session.durationSec,
          updatedAt: this.now(),
          recoveryReason: "recovery_retry",
        });
        if (back.status !== initialStatus || back.recoveryClaimId !== claimId) fail("meeting_recovery_claim_lost");
        detail = (await store.get(meetingId)) ?? fail("meeting_not_found");
      }

      const claim = await store.transition({
        meetingId,
        expectedStatus: initialStatus,
        ...(orphan !== null ? { expectedRecoveryClaimId: claimId } : {}),
        status: "reconnecting",
        recoveryClaimId: claimId,
        durationSec: detail.session.durationSec,
        updatedAt: this.now(),
        recoveryReason: "recovery_starting",
      });
      if (isTerminal(claim.status)) fail(`meeting_recovery_terminal_${claim.status}`);
      if (claim.status !== "reconnecting" || claim.recoveryClaimId !== claimId) fail("meeting_recovery_claim_lost");
      claimed = true;

      await this.requirePersistedRecoveryStatus(meetingId, "reconnecting", claimId);
      await streamLease.quiesceForRecovery();
      await this.resetPersistenceForRecovery("reconnecting");
      this.assertNotShuttingDown();

      this.inputSessionId = inputSessionId;
      detail = (await store.get(meetingId)) ?? fail("meeting_not_found");
      this.detail = detail;
      if (firstRun && detail.session.audioCaptureEnabled) {
        // A new run writes no audio until the user switches it on again.
        await store.setAudioCaptureEnabled(meetingId, false, this.now());
        detail = (await store.get(meetingId)) ?? fail("meeting_not_found");
        this.detail = detail;
      }

      this.state = {
        meetingId,
        status: "reconnecting",
        durationSec: detail.session.durationSec,
        segmentIndex: Math.max(0, segmentIndex - 1),
        recoveryReason: "recovery_starting",
      };
      if (firstRun) await this.options.window.prepare(meetingId);
      // Shown while it connects: the overlay is on screen before the
      // microphone opens (a hidden web view's request for it waits until the
      // view is shown).
      await this.publishQuietly();

      const firstFrameSeq = capture.nextFrameSeq();
      client = streamLease.createReconnectClient();
      requireMeetingCapabilities(await client.connect(this.streamHandlers));
      this.assertNotShuttingDown();
      const startWaiter = createWaiter<MeetingSegmentStartedEvent>();
      this.pendingStart = startWaiter;
      this.recoveredStartSegmentIndex = segmentIndex;
      client.startRecoveredMeeting(meetingId, segmentIndex, startOffsetMs, firstFrameSeq);
      const accepted = await withTimeout(startWaiter.promise, this.ackTimeoutMs, "meeting_start_timeout", clock);
      if (accepted.meetingId !== meetingId || accepted.segmentIndex !== segmentIndex || accepted.firstFrameSeq !== firstFrameSeq) {
        fail("meeting_start_mismatch");
      }
      startedSegment = accepted;
      this.assertNotShuttingDown();

      const recording = await store.transition({
        meetingId,
        expectedStatus: "reconnecting",
        expectedRecoveryClaimId: claimId,
        status: "recording",
        recoveryClaimId: claimId,
        durationSec: startOffsetMs / 1000,
        updatedAt: this.now(),
      });
      if (isTerminal(recording.status)) fail(`meeting_recovery_terminal_${recording.status}`);
      if (recording.status !== "recording" || recording.recoveryClaimId !== claimId) fail("meeting_recovery_transition_rejected");
      await this.requirePersistedRecoveryStatus(meetingId, "recording", claimId);

      streamLease.replace(client);
      await capture.resume(this.meetingSink, this.recoveryCaptureReservation);
      captureResumed = true;
      await this.requirePersistedRecoveryStatus(meetingId, "recording", claimId);
      this.state = this.withoutReason({ ...this.state, status: "recording" });
      await this.options.window.show(meetingId);
      await this.requirePersistedRecoveryStatus(meetingId, "recording", claimId);
      await this.publish();

      const released = await store.transition({
        meetingId,
        expectedStatus: "recording",
        expectedRecoveryClaimId: claimId,
        status: "recording",
        durationSec: startOffsetMs / 1000,
        updatedAt: this.now(),
      });
      if (released.status !== "recording" || released.recoveryClaimId !== undefined) fail("meeting_recovery_claim_lost");
      this.detail = { ...(this.detail ?? detail), session: released };
      this.onlineRecoveryOrphan = null;
      started = true;
    } catch (error) {
      if (client !== null) {
        const failed = client;
        await ignoreFailure(() => failed.close());
      }
      if (captureResumed) await ignoreFailure(() => capture.pause());
      throw await this.rollBackRecoveredStart(error, { meetingId, claimId, initialStatus, claimed });
    } finally {
      this.pendingStart = null;
      this.recoveredStartSegmentIndex = null;
      if (!started) this.releaseReservation();
    }
    // The started segment is stored now, so that switching the audio file on
    // right away writes into this segment and not into the one before it.
    const opened = startedSegment;
    if (opened !== null) await ignoreFailure(() => this.openSegment({ ...opened, type: "meeting_segment_started" }));
  }

  private async rollBackRecoveredStart(
    error: unknown,
    recovery: { meetingId: string; claimId: string; initialStatus: MeetingStatus; claimed: boolean },
  ): Promise<unknown> {
    const { store } = this.options;
    const { meetingId, claimId, initialStatus } = recovery;
    let detail = await store.get(meetingId).catch(() => null);
    let rollbackFailed = false;
    const holdsClaim = (d: MeetingDetail | null): boolean => d?.session.recoveryClaimId === claimId;
    const inRecoveryStatus = (d: MeetingDetail | null): boolean =>
      d !== null && (d.session.status === "recording" || d.session.status === "reconnecting" || d.session.status === initialStatus);
    if (recovery.claimed && detail !== null && !isTerminal(detail.session.status)) {
      const claimedHere = holdsClaim(detail) && inRecoveryStatus(detail);
      const unclaimedWhileDisposing =
        this.disposeRequested && detail.session.status === "recording" && detail.session.recoveryClaimId === undefined;
      if (claimedHere || unclaimedWhileDisposing) {
        try {
          const answer = await store.transition({
            meetingId,
            expectedStatus: detail.session.status,
            ...(claimedHere ? { expectedRecoveryClaimId: claimId } : {}),
            status: initialStatus,
            durationSec: detail.session.durationSec,
            updatedAt: this.now(),
            recoveryReason: "recovery_start_failed",
          });
          if (!isTerminal(answer.status) && (answer.status !== initialStatus || answer.recoveryClaimId !== undefined)) rollbackFailed = true;
        } catch {
          rollbackFailed = true;
        }
        detail = await store.get(meetingId).catch(() => detail);
      }
    }
    if (detail !== null) {
      if (rollbackFailed && holdsClaim(detail) && inRecoveryStatus(detail)) {
        this.onlineRecoveryOrphan = { meetingId, claimId, initialStatus };
      } else {
        this.onlineRecoveryOrphan = null;
      }
      this.applyPersistedTruth(detail, rollbackFailed ? "recovery_rollback_failed" : undefined);
    }
    return rollbackFailed ? new MeetingError("meeting_recovery_rollback_failed") : error;
  }

  private withoutReason(state: MeetingRuntimeState): MeetingRuntimeState {
    const next = { ...state };
    delete (next as { recoveryReason?: string }).recoveryReason;
    return next;
  }

  /** Before a stored meeting continues: everything said so far is stored, and the pipeline starts afresh. */
  private async resetPersistenceForRecovery(status: MeetingStatus): Promise<void> {
    await this.transcripts.resetForRecovery(status);
    this.stopAttempt = 0;
    this.providerEnded = false;
    this.inputFinalizationStarted = false;
    this.inputFinalized = false;
    this.buffer = this.newBuffer();
    this.lastAckedFrameSeq = 0;
  }

  // ---------------------------------------------------------------- segments

  /** The service opened a segment: store it and start its audio file. */
  private async openSegment(event: MeetingSegmentStartedEvent): Promise<void> {
    const state = this.state;
    if (state === null) return;
    const { meetingId } = state;
    await ignoreFailure(() => this.checkpointWriter.flush("rotation"));
    const startedAt = (this.detail?.session.startedAt ?? this.now()) + event.startOffsetMs;
    const existing = this.detail?.segments.find((s) => s.segmentIndex === event.segmentIndex);
    if (existing === undefined) {
      await this.options.store.checkpoint({
        meetingId,
        segmentId: event.segmentId || this.createSegmentId(meetingId, event.segmentIndex),
        segmentIndex: event.segmentIndex,
        startedAt,
        stableText: "",
        draftText: "",
        transcriptRevision: 0,
        status: "draft",
        sessionStatus: state.status,
        startOffsetMs: event.startOffsetMs,
        endOffsetMs: event.startOffsetMs,
        durationSec: Math.max(this.currentDurationSec(), event.startOffsetMs / 1000),
        checkpointAt: this.now(),
      });
    }
    await this.refreshDetail();
    if (this.state !== null) this.state = { ...this.state, segmentIndex: event.segmentIndex };
    const writer = this.options.audioWriter;
    if (writer !== undefined) {
      try {
        await writer.segmentStarted({ meetingId, segmentIndex: event.segmentIndex, firstFrameSeq: event.firstFrameSeq });
      } catch {
        await this.handleAudioFailure();
      }
    }
    await this.publishQuietly();
  }

  // ------------------------------------------------------------------- audio

  private async handleAudioAck(first: number, last: number, segmentId: string, segmentIndex: number): Promise<void> {
    if (last <= this.lastAckedFrameSeq) return;
    const state = this.state;
    if (state === null) return;
    const writer = this.options.audioWriter;
    const writing = writer !== undefined && writer.isEnabled();
    try {
      await this.buffer.handleAcknowledgement(first, last, (frames) =>
        writing ? writer.writeAcknowledgedFrames(state.meetingId, segmentId, segmentIndex, frames) : undefined,
      );
    } catch {
      this.buffer.pruneThrough(last);
      if (writing) await this.handleAudioFailure();
    }
    this.lastAckedFrameSeq = Math.max(this.lastAckedFrameSeq, last);
  }

  /** A reconnect accepted up to `lastFrameSeq`: those frames are the service's; the later ones are sent again. */
  private async acceptReconnect(lastFrameSeq: number): Promise<CapturedFrame[]> {
    if (lastFrameSeq > this.lastAckedFrameSeq) {
      const writer = this.options.audioWriter;
      const state = this.state;
      const segment = lastSegment(this.detail);
      const acknowledged = this.buffer.orderedAfter(this.lastAckedFrameSeq).filter((frame) => frame.seq <= lastFrameSeq);
      if (writer?.isEnabled() && state !== null && segment !== undefined && acknowledged.length > 0) {
        try {
          await writer.writeAcknowledgedFrames(state.meetingId, segment.id, segment.segmentIndex, acknowledged);
        } catch {
          await this.handleAudioFailure();
        }
      }
      this.buffer.pruneThrough(lastFrameSeq);
      this.lastAckedFrameSeq = lastFrameSeq;
    }
    return this.buffer.orderedAfter(lastFrameSeq);
  }

  private async handleAudioFailure(): Promise<void> {
    const state = this.state;
    if (state === null) return;
    const writer = this.options.audioWriter;
    if (writer !== undefined) await ignoreFailure(() => writer.disable());
    await ignoreFailure(() => this.options.store.setAudioCaptureEnabled(state.meetingId, false, this.now()));
    await ignoreFailure(() => this.refreshDetail());
    if (this.state === null) return;
    this.state = { ...this.state, audioError: MEETING_AUDIO_FAILURE_MESSAGE };
    if (this.detail !== null) this.detail = { ...this.detail, session: { ...this.detail.session, audioCaptureEnabled: false } };
    await this.publishQuietly();
  }

  // ------------------------------------------------------------------- pause

  private async runPause(reason: string): Promise<void> {
    await this.whenPromotionSettled();
    const state = this.state;
    if (state === null) return;
    if (state.status !== "recording" && state.status !== "reconnecting" && state.status !== "meeting_local") return;
    const { meetingId } = state;
    this.reconnect.cancel();
    if (state.status === "recording") {
      try {
        this.options.streamLease.current().pauseMeeting(meetingId);
      } catch {
        // The service learns of the pause when the connection goes.
      }
    }
    this.options.capture.pause();
    this.releaseReservation();
    let flushFailure: unknown = null;
    try {
      await this.checkpointWriter.flush("pause");
    } catch (error) {
      flushFailure = error;
    }
    const now = this.state;
    if (now === null || now.status === "completed" || now.status === "recoverable") {
      if (flushFailure !== null) throw flushFailure;
      return;
    }
    this.apply({ type: "pauseRequested", meetingId });
    await this.options.store.transition({
      meetingId,
      status: "paused",
      durationSec: this.currentDurationSec(),
      updatedAt: this.now(),
      recoveryReason: reason,
    });
    if (this.state !== null) this.state = { ...this.state, recoveryReason: reason };
    await this.refreshDetail();
    await this.publish();
    if (flushFailure !== null) throw flushFailure;
  }

  // -------------------------------------------------------------------- stop

  private async runStop(): Promise<void> {
    const state = this.state;
    if (state === null) fail("meeting_not_prepared");
    if (state.status === "completed") return;
    this.stopAttempt += 1;
    if (state.status === "recoverable" && this.checkpointSealed) {
      await ignoreFailure(() => this.renewCheckpointWriter());
    }
    await this.whenPromotionSettled();
    if (this.localMode && this.promotion !== null) return this.promotion.stopLocal();
    const { meetingId } = state;
    const { store, clock } = this.options;
    try {
      this.reconnect.cancel();
      this.apply({ type: "stopRequested", meetingId });
      await store.transition({ meetingId, status: "finalizing", durationSec: this.currentDurationSec(), updatedAt: this.now() });

      if (!this.providerEnded) {
        const ended = createWaiter<void>();
        this.pendingEnded = ended;
        try {
          if (this.sendStop(meetingId)) await withTimeout(ended.promise, this.ackTimeoutMs, "meeting_stop_timeout", clock);
        } finally {
          if (this.pendingEnded === ended) this.pendingEnded = null;
        }
        this.providerEnded = true;
      }

      if (!this.inputFinalized) {
        const inputSessionId = this.inputSessionId ?? this.options.getInputSessionId?.();
        if (!inputSessionId) fail("meeting_input_session_missing");
        this.inputFinalizationStarted = true;
        await this.options.finalizeLocalInput(inputSessionId, async () => {
          await this.transcripts.drainOnlineTranscripts();
          await this.checkpointWriter.flush("stop", "finalizing");
          await this.checkpointWriter.seal("finalizing");
          this.checkpointSealed = true;
        });
        this.inputFinalized = true;
      }

      const writer = this.options.audioWriter;
      if (writer?.isEnabled()) {
        await writer.disable();
        await store.setAudioCaptureEnabled(meetingId, false, this.now());
      }

      if (this.state?.status !== "finalizing") fail("meeting_finalization_state_changed");
      const endedAt = this.now();
      const completed = await store.transition({
        meetingId,
        status: "completed",
        durationSec: this.currentDurationSec(),
        updatedAt: endedAt,
        endedAt,
      });
      if (completed.status !== "completed") fail("meeting_terminal_transition_rejected");
      this.apply({ type: "finalizationCompleted", meetingId });
      this.releaseReservation();
      await ignoreFailure(() => this.refreshDetail());
      await this.publishQuietly();
    } catch (error) {
      await ignoreFailure(() => this.checkpointWriter.seal("finalizing"));
      if (!this.inputFinalizationStarted) await ignoreFailure(() => this.options.capture.stop());
      await ignoreFailure(() => this.markRecoverable(this.inputSessionId, this.currentText(), errorMessage(error)));
      throw error;
    }
  }

  /**
   * Asks the service to end the meeting; false when no connection is open.
   * A meeting whose connection is already gone (a failed reconnect, a lost
   * stream) has nothing left to end on the service's side, so its stop goes
   * on instead of failing for ever.
   */
  private sendStop(meetingId: string): boolean {
    try {
      this.options.streamLease.current().stopMeeting(meetingId);
      return true;
    } catch {
      return false;
    }
  }

  // ------------------------------------------------------- shut-down and reset

  private rejectWaiters(code: string): void {
    this.pendingStart?.reject(new MeetingError(code));
    this.pendingEnded?.reject(new MeetingError(code));
    this.reconnect.rejectWaiter(code);
  }

  /** Everything of the meeting stops before its data is deleted. */
  private async stopActivityForCancellation(): Promise<void> {
    this.reconnect.cancel();
    this.rejectWaiters("meeting_permanent_cancel_pending");
    await this.whenPromotionSettled();
    await ignoreFailure(() => this.reconnect.settled());
    await ignoreFailure(() => this.transcripts.whenIdle());
    this.options.capture.pause();
    await this.options.streamLease.quiesceForRecovery();
    // Open segment files are finished, so no partial file outlives the meeting.
    await this.options.audioWriter?.disable();
    await this.checkpointWriter.dispose();
    this.releaseReservation();
  }

  private async runDispose(): Promise<void> {
    this.disposed = true;
    this.reconnect.cancel();
    this.rejectWaiters("meeting_disposed");
    let firstFailure: unknown = null;
    if (this.promotion !== null) {
      try {
        await this.promotion.whenPromotionSettled();
      } catch (error) {
        if (errorMessage(error) !== "meeting_disposed") firstFailure = error;
      }
    }
    await ignoreFailure(() => this.reconnect.settled());
    await ignoreFailure(() => this.transcripts.whenIdle());
    const attempt = async (work: () => unknown): Promise<void> => {
      try {
        await work();
      } catch (error) {
        firstFailure ??= error;
      }
    };
    await attempt(() => this.options.capture.pause());
    await attempt(() => this.options.streamLease.quiesceForRecovery());
    await attempt(() => this.options.audioWriter?.disable());
    await attempt(() => this.checkpointWriter.dispose());
    this.releaseReservation();
    if (firstFailure !== null) throw firstFailure;
  }

  /** Back to idle. */
  private resetCompletedSession(options: { keepPermanentCancellation?: boolean } = {}): void {
    this.state = null;
    this.inputSessionId = null;
    this.preparedDraft = "";
    this.detail = null;
    this.buffer = this.newBuffer();
    const old = this.checkpointWriter;
    this.checkpointWriter = this.newCheckpointWriter();
    void old.dispose().catch(() => undefined);
    this.checkpointSealed = false;
    this.stopPromise = null;
    this.stopAttempt = 0;
    this.providerEnded = false;
    this.inputFinalizationStarted = false;
    this.inputFinalized = false;
    this.pendingStart = null;
    this.pendingEnded = null;
    this.reconnect.reset();
    this.lastAckedFrameSeq = 0;
    this.transcripts.reset();
    this.onlineRecoveryOrphan = null;
    this.localMode = false;
    if (!options.keepPermanentCancellation) this.cancellation.clear();
  }

  private whenPromotionSettled(): Promise<void> {
    const promotion = this.promotion;
    return promotion === null ? Promise.resolve() : ignoreFailure(() => promotion.whenPromotionSettled());
  }

  private promotionCore(): MeetingPromotionCore {
    return {
      options: this.options,
      state: () => this.state,
      setState: (state) => {
        this.state = state;
      },
      apply: (event) => this.apply(event),
      detail: () => this.detail,
      refreshDetail: () => this.refreshDetail(),
      inputSessionId: () => this.inputSessionId,
      setInputSessionId: (inputSessionId) => {
        this.inputSessionId = inputSessionId;
      },
      preparedDraft: () => this.preparedDraft,
      setPreparedDraft: (text) => {
        this.preparedDraft = text;
      },
      localMode: () => this.localMode,
      setLocalMode: (local) => {
        this.localMode = local;
      },
      checkpointWriter: () => this.checkpointWriter,
      meetingSink: this.meetingSink,
      streamHandlers: this.streamHandlers,
      isDisposing: () => this.disposeRequested,
      isCancelling: () => this.cancellation.requested,
      assertNotShuttingDown: () => this.assertNotShuttingDown(),
      hasPendingPermanentCleanup: () => this.cancellation.hasPendingCleanup,
      resetCompletedSession: () => this.resetCompletedSession(),
      applyPersistedTruth: (detail, reason) => this.applyPersistedTruth(detail, reason),
      markRecoverable: (inputSessionId, text, reason) => this.markRecoverable(inputSessionId, text, reason),
      publish: () => this.publish(),
      cancelReconnect: () => this.reconnect.cancel(),
      createMeetingId: () => this.createMeetingId(),
      createSegmentId: (meetingId, segmentIndex) => this.createSegmentId(meetingId, segmentIndex),
      createRecoveryClaimId: () => this.createRecoveryClaimId(),
    };
  }

}
