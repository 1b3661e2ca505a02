// The meeting session controller: runs one meeting at a time on top of the
// voice runtime's capture, streaming connection and journal.
//
// What holds it together:
// - the meeting's state has one owner, the session (session.ts); the
//   controller and its collaborators (promotion, the recovered start,
//   reconnect, transcript persistence, permanent cancellation) are handed
//   it and change it only through its transitions;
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

import { ignoreFailure } from "../../shell/best-effort";
import { errorText } from "../../shell/error-text";
import type { CaptureSink, CapturedFrame } from "../capture";
import type { StreamHandlers } from "../stream/client";
import type { MeetingSegmentStartedEvent, MeetingStreamEvent } from "../stream/events";
import { AckFrameBuffer } from "./ack-buffer";
import { PermanentCancellation } from "./cancellation";
import { CheckpointWriter } from "./checkpoint-writer";
import type {
  MeetingIds,
  MeetingInputDeletionStatus,
  MeetingLegacyTranscript,
  MeetingPromotionHandlers,
  MeetingPromotionResult,
  MeetingSessionControllerOptions,
  MeetingTranscriptPipeline,
} from "./controller-deps";
import { MeetingTranscriptPersistence } from "./persistence";
import { MeetingReconnect } from "./reconnect";
import { RecoveredStart } from "./recovered-start";
import { MeetingSession } from "./session";
import { lastSegment, nextSegmentIndex, type MeetingRuntimeState } from "./session-state";
import type {
  AckFrameBufferPort,
  CheckpointWriterOptions,
  CheckpointWriterPort,
  MeetingDetail,
  MeetingSegmentRecord,
  MeetingTranscriptPersistenceOptions,
} from "./types";
import { createWaiter, fail, MeetingError, withTimeout, type Waiter } from "./waiter";

export const MEETING_AUDIO_BUFFER_BYTES = 960_000;
export const MEETING_SAMPLE_RATE = 16_000;
export const CHECKPOINT_DRAFT_INTERVAL_MS = 5_000;
export const CHECKPOINT_RETRY_INTERVAL_MS = 1_000;
export const CHECKPOINT_PERSISTENT_FAILURE_MS = 15_000;
export const DEFAULT_ACK_TIMEOUT_MS = 5_000;

/** Shown in the meeting window after a meeting audio file could not be written. */
export const MEETING_AUDIO_FAILURE_MESSAGE = "本地录音保存失败，会议文字仍在保存。请检查磁盘空间后重试。";

interface ControlOptions {
  /** Dispose and the permanent cancellation run while their own flags are set. */
  readonly bypassShutdownFlags?: boolean;
}

function defaultSegmentId(meetingId: string, segmentIndex: number): string {
  return `${meetingId}-segment-${segmentIndex}`;
}

function checkpointOf(segment: MeetingSegmentRecord, detail: MeetingDetail) {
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

export class MeetingSessionController {
  /** The meeting: its state, detail, buffer, checkpoint writer, stop progress and shut-down flags. */
  private readonly session: MeetingSession;
  private readonly transcripts: MeetingTranscriptPipeline;
  private readonly recoveredStart: RecoveredStart;
  private readonly reconnect: MeetingReconnect;
  private readonly cancellation: PermanentCancellation;
  private readonly promotion: MeetingPromotionHandlers | null;

  private controlChain: Promise<unknown> = Promise.resolve();
  private disposePromise: Promise<void> | null = null;
  /** The stop's wait for the service to end the meeting. */
  private pendingEnded: Waiter<void> | null = null;
  private bufferFullPauseQueued = false;

  private readonly meetingSink: CaptureSink = { accept: (frame: CapturedFrame) => this.acceptFrame(frame) };
  private readonly streamHandlers: StreamHandlers = {
    onTranscript: () => undefined,
    onFinal: () => undefined,
    onError: () => void this.handleSocketDisconnect("stream_error").catch(() => undefined),
    onDisconnect: () => void this.handleSocketDisconnect("stream_disconnected").catch(() => undefined),
    onMeetingEvent: (event) => this.handleStreamEvent(event),
  };

  private readonly ackTimeoutMs: number;
  private readonly ids: MeetingIds;

  constructor(private readonly options: MeetingSessionControllerOptions) {
    this.ackTimeoutMs = options.promotionAckTimeoutMs ?? DEFAULT_ACK_TIMEOUT_MS;
    this.ids = {
      meeting: options.createMeetingId ?? (() => crypto.randomUUID()),
      segment: options.createSegmentId ?? defaultSegmentId,
      recoveryClaim: options.createRecoveryClaimId ?? (() => crypto.randomUUID()),
    };
    const session = new MeetingSession({
      store: options.store,
      window: options.window,
      audioWriter: options.audioWriter,
      capture: options.capture,
      getInputSessionId: options.getInputSessionId,
      newBuffer: () => this.newBuffer(),
      newCheckpointWriter: () => this.newCheckpointWriter(),
    });
    this.session = session;
    this.transcripts = this.newTranscriptPipeline();
    this.recoveredStart = new RecoveredStart({
      options,
      session,
      ids: this.ids,
      transcripts: this.transcripts,
      ackTimeoutMs: this.ackTimeoutMs,
      streamHandlers: this.streamHandlers,
      meetingSink: this.meetingSink,
      resetCompletedSession: () => this.resetCompletedSession(),
      openSegment: (event) => this.openSegment(event),
    });
    this.reconnect = new MeetingReconnect({
      clock: options.clock,
      store: options.store,
      streamLease: options.streamLease,
      bufferMs: options.reconnectBufferMs,
      delaysMs: options.reconnectDelaysMs,
      ackTimeoutMs: options.reconnectAckTimeoutMs,
      session,
      streamHandlers: this.streamHandlers,
      acceptReconnect: (lastFrameSeq) => this.acceptReconnect(lastFrameSeq),
      pause: (reason) => this.pause(reason),
    });
    this.cancellation = new PermanentCancellation({
      session,
      enqueue: (work) => this.enqueue(work, { bypassShutdownFlags: true }),
      stopActivity: () => this.stopActivityForCancellation(),
      deleteWithAudio: (meetingId) => this.options.store.deleteWithAudio(meetingId),
      reset: () => this.resetCompletedSession({ keepPermanentCancellation: true }),
      window: options.window,
    });
    this.promotion =
      options.createPromotion?.({
        options,
        session,
        ids: this.ids,
        ackTimeoutMs: this.ackTimeoutMs,
        meetingSink: this.meetingSink,
        hasPendingPermanentCleanup: () => this.cancellation.hasPendingCleanup,
        resetCompletedSession: () => this.resetCompletedSession(),
        markRecoverable: (inputSessionId, text, reason) => this.markRecoverable(inputSessionId, text, reason),
        cancelReconnect: () => this.reconnect.cancel(),
      }) ?? null;
  }

  // ---------------------------------------------------------------- queries

  getState(): MeetingRuntimeState {
    const state = this.session.state;
    if (state === null) fail("meeting_not_prepared");
    return { ...state };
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
    if (this.promotion === null || this.session.disposeRequested) return Promise.resolve();
    return this.promotion.handleLegacyTranscript(transcript);
  }

  // ------------------------------------------------------ control operations

  startRecoveredMeeting(meetingId: string, segmentIndex: number, startOffsetMs: number): Promise<void> {
    return this.enqueue(() => this.recoveredStart.run(meetingId, segmentIndex, startOffsetMs));
  }

  continueRecording(): Promise<void> {
    return this.enqueue(async () => {
      const { session } = this;
      const state = session.state;
      if (state === null) fail("meeting_not_prepared");
      if (session.localMode && this.promotion !== null) return this.promotion.continueLocal();
      const orphaned =
        this.recoveredStart.isOrphaned(state.meetingId) &&
        (state.status === "recording" || state.status === "reconnecting");
      if (state.status !== "paused" && state.status !== "recoverable" && !orphaned) return;
      const detail = await this.options.store.get(state.meetingId);
      if (detail === null) fail("meeting_not_found");
      session.assertNotShuttingDown();
      await this.recoveredStart.run(
        state.meetingId,
        nextSegmentIndex(detail),
        Math.round(detail.session.durationSec * 1000),
      );
    });
  }

  pause(reason = "user_paused"): Promise<void> {
    return this.enqueue(() => this.runPause(reason));
  }

  stop(): Promise<void> {
    const { session } = this;
    const running = session.runningStop;
    if (running !== null) return running;
    const promise = this.enqueue(() => this.runStop()).finally(() => session.stopEnded(promise));
    session.stopStarted(promise);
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
    this.session.requestDisposal();
    this.disposePromise = this.enqueue(() => this.runDispose(), { bypassShutdownFlags: true });
    return this.disposePromise;
  }

  // ------------------------------------------------- stream and capture input

  /** The meeting sink of the capture owner. */
  acceptFrame(frame: CapturedFrame): void {
    const { session } = this;
    if (session.disposeRequested || session.cancelRequested) return;
    const state = session.state;
    if (state === null || (state.status !== "recording" && state.status !== "reconnecting")) return;
    if (!session.buffer.push(frame)) {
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
    session.apply({ type: "audioReceived", meetingId: state.meetingId, frameSeq: frame.seq });
    if (session.status !== "recording") return;
    try {
      this.options.streamLease.current().sendAudio(frame.seq, frame.pcm);
    } catch {
      void this.handleSocketDisconnect("audio_send_failed").catch(() => undefined);
    }
  }

  /** One meeting message of the stream client. */
  async handleStreamEvent(event: MeetingStreamEvent): Promise<void> {
    const { session } = this;
    const state = session.state;
    if (state === null || event.meetingId !== state.meetingId) return;
    if (session.disposeRequested || session.disposed || session.cancelRequested) return;
    switch (event.type) {
      case "meeting_promotion_accepted":
        if (this.promotion?.acceptPromotion?.(event)) return;
        // Without a running promotion, the acceptance of a promoting meeting still makes it recording.
        if (state.status === "promoting") {
          session.apply({ type: "promotionAccepted", meetingId: state.meetingId });
          await this.options.store.transition({
            meetingId: state.meetingId,
            status: "recording",
            durationSec: event.durationSec,
            updatedAt: this.now(),
          });
          await session.publishQuietly();
        }
        return;
      case "meeting_reconnect_accepted":
        this.reconnect.accept(event);
        return;
      case "meeting_start_accepted":
        this.recoveredStart.accept(event);
        return;
      case "meeting_segment_started":
        if (this.recoveredStart.isOpening(event.segmentIndex)) return;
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
          session.providerEnded();
          this.pendingEnded?.resolve();
        }
        return;
      case "meeting_error":
        if (!event.recoverable) await this.markRecoverable(session.inputSessionId, session.currentText(), event.code);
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
    await this.recoveredStart.inFlight;
    const { session } = this;
    const writer = this.options.audioWriter;
    const state = session.state;
    if (writer === undefined || state === null) return;
    if (state.status !== "recording" && state.status !== "reconnecting" && state.status !== "paused") return;
    const { meetingId } = state;
    try {
      if (writer.isEnabled()) {
        await writer.disable();
        await this.options.store.setAudioCaptureEnabled(meetingId, false, this.now());
      } else {
        const fresh = await this.options.store.get(meetingId);
        const segment = lastSegment(fresh ?? session.detail);
        if (segment === undefined) fail("meeting_segment_not_found");
        await writer.enable({
          meetingId,
          segmentIndex: segment.segmentIndex,
          firstFrameSeq: this.options.capture.nextFrameSeq(),
          sampleRate: MEETING_SAMPLE_RATE,
        });
        await this.options.store.setAudioCaptureEnabled(meetingId, true, this.now());
      }
      await session.refreshDetail();
      session.audioSwitched();
      await session.publish();
    } catch (error) {
      await this.handleAudioFailure();
      throw error;
    }
  }

  // ------------------------------------------------------------ interruption

  /** Interrupts the meeting, keeping its text: the stored meeting becomes recoverable. */
  async markRecoverable(inputSessionId: string | null | undefined, text: string, reason: string): Promise<void> {
    const { session } = this;
    const state = session.state;
    if (state === null || state.status === "completed") return;
    if (inputSessionId && session.inputSessionId && inputSessionId !== session.inputSessionId) return;
    const { meetingId } = state;
    await ignoreFailure(() => this.options.capture.pause());
    session.releaseReservation();
    let checkpointFailure: unknown = null;
    const detail = (await this.options.store.get(meetingId).catch(() => null)) ?? session.detail;
    const last = lastSegment(detail);
    if (detail !== null && last !== undefined && text !== "") {
      try {
        await this.options.store.checkpoint({
          ...checkpointOf(last, detail),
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
    if (session.state === null || session.status === "completed") return;
    const answer = await this.options.store.transition({
      meetingId,
      status: "recoverable",
      durationSec: detail?.session.durationSec ?? session.currentDurationSec(),
      updatedAt: this.now(),
      recoveryReason: reason,
    });
    session.interrupted(answer);
    await ignoreFailure(() => session.refreshDetail());
    await session.publishQuietly();
    if (checkpointFailure !== null) throw checkpointFailure;
  }

  // ================================================================ internals

  private now(): number {
    return this.options.clock.now();
  }

  private enqueue<T>(work: () => Promise<T>, options: ControlOptions = {}): Promise<T> {
    if (!options.bypassShutdownFlags) {
      if (this.session.disposeRequested) return Promise.reject(new MeetingError("meeting_disposed"));
      if (this.session.cancelRequested) return Promise.reject(new MeetingError("meeting_permanent_cancel_pending"));
    }
    const run = this.controlChain.then(work);
    this.controlChain = run.catch(() => undefined);
    return run;
  }

  private newBuffer(): AckFrameBufferPort {
    const create = this.options.createAckBuffer ?? ((maxBytes: number) => new AckFrameBuffer(maxBytes));
    return create(MEETING_AUDIO_BUFFER_BYTES);
  }

  private newCheckpointWriter(): CheckpointWriterPort {
    const create =
      this.options.createCheckpointWriter ?? ((options: CheckpointWriterOptions) => new CheckpointWriter(options));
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
      this.options.createTranscriptPipeline ??
      ((options: MeetingTranscriptPersistenceOptions) => new MeetingTranscriptPersistence(options));
    return create({
      journal: this.options.journal,
      clock: this.options.clock,
      ...(this.options.createEventId === undefined ? {} : { createEventId: this.options.createEventId }),
      session: this.session,
      pauseForStorageFailure: () => void this.pause("storage_failure").catch(() => undefined),
    });
  }

  // ---------------------------------------------------------------- segments

  /** The service opened a segment: store it and start its audio file. */
  private async openSegment(event: MeetingSegmentStartedEvent): Promise<void> {
    const { session } = this;
    const state = session.state;
    if (state === null) return;
    const { meetingId } = state;
    await ignoreFailure(() => session.checkpointWriter.flush("rotation"));
    const startedAt = (session.detail?.session.startedAt ?? this.now()) + event.startOffsetMs;
    const existing = session.detail?.segments.find((s) => s.segmentIndex === event.segmentIndex);
    if (existing === undefined) {
      await this.options.store.checkpoint({
        meetingId,
        segmentId: event.segmentId || this.ids.segment(meetingId, event.segmentIndex),
        segmentIndex: event.segmentIndex,
        startedAt,
        stableText: "",
        draftText: "",
        transcriptRevision: 0,
        status: "draft",
        sessionStatus: state.status,
        startOffsetMs: event.startOffsetMs,
        endOffsetMs: event.startOffsetMs,
        durationSec: Math.max(session.currentDurationSec(), event.startOffsetMs / 1000),
        checkpointAt: this.now(),
      });
    }
    await session.refreshDetail();
    session.segmentOpened(event.segmentIndex);
    const writer = this.options.audioWriter;
    if (writer !== undefined) {
      try {
        await writer.segmentStarted({
          meetingId,
          segmentIndex: event.segmentIndex,
          firstFrameSeq: event.firstFrameSeq,
        });
      } catch {
        await this.handleAudioFailure();
      }
    }
    await session.publishQuietly();
  }

  // ------------------------------------------------------------------- audio

  private async handleAudioAck(first: number, last: number, segmentId: string, segmentIndex: number): Promise<void> {
    const { session } = this;
    if (last <= session.lastAckedFrameSeq) return;
    const state = session.state;
    if (state === null) return;
    const writer = this.options.audioWriter;
    const writing = writer !== undefined && writer.isEnabled();
    try {
      await session.buffer.handleAcknowledgement(first, last, (frames) =>
        writing ? writer.writeAcknowledgedFrames(state.meetingId, segmentId, segmentIndex, frames) : undefined,
      );
    } catch {
      session.buffer.pruneThrough(last);
      if (writing) await this.handleAudioFailure();
    }
    session.acknowledgedThrough(last);
  }

  /** A reconnect accepted up to `lastFrameSeq`: those frames are the service's; the later ones are sent again. */
  private async acceptReconnect(lastFrameSeq: number): Promise<CapturedFrame[]> {
    const { session } = this;
    if (lastFrameSeq > session.lastAckedFrameSeq) {
      const writer = this.options.audioWriter;
      const state = session.state;
      const segment = lastSegment(session.detail);
      const acknowledged = session.buffer
        .orderedAfter(session.lastAckedFrameSeq)
        .filter((frame) => frame.seq <= lastFrameSeq);
      if (writer?.isEnabled() && state !== null && segment !== undefined && acknowledged.length > 0) {
        try {
          await writer.writeAcknowledgedFrames(state.meetingId, segment.id, segment.segmentIndex, acknowledged);
        } catch {
          await this.handleAudioFailure();
        }
      }
      session.buffer.pruneThrough(lastFrameSeq);
      session.reconnectAcknowledged(lastFrameSeq);
    }
    return session.buffer.orderedAfter(lastFrameSeq);
  }

  private async handleAudioFailure(): Promise<void> {
    const { session } = this;
    const state = session.state;
    if (state === null) return;
    const writer = this.options.audioWriter;
    if (writer !== undefined) await ignoreFailure(() => writer.disable());
    await ignoreFailure(() => this.options.store.setAudioCaptureEnabled(state.meetingId, false, this.now()));
    await ignoreFailure(() => session.refreshDetail());
    if (session.state === null) return;
    session.audioFailed(MEETING_AUDIO_FAILURE_MESSAGE);
    await session.publishQuietly();
  }

  // ------------------------------------------------------------------- pause

  private async runPause(reason: string): Promise<void> {
    await this.whenPromotionSettled();
    const { session } = this;
    const state = session.state;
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
    session.releaseReservation();
    let flushFailure: unknown = null;
    try {
      await session.checkpointWriter.flush("pause");
    } catch (error) {
      flushFailure = error;
    }
    const now = session.status;
    if (now === null || now === "completed" || now === "recoverable") {
      if (flushFailure !== null) throw flushFailure;
      return;
    }
    session.apply({ type: "pauseRequested", meetingId });
    await this.options.store.transition({
      meetingId,
      status: "paused",
      durationSec: session.currentDurationSec(),
      updatedAt: this.now(),
      recoveryReason: reason,
    });
    session.pausedFor(reason);
    await session.refreshDetail();
    await session.publish();
    if (flushFailure !== null) throw flushFailure;
  }

  // -------------------------------------------------------------------- stop

  private async runStop(): Promise<void> {
    const { session } = this;
    const state = session.state;
    if (state === null) fail("meeting_not_prepared");
    if (state.status === "completed") return;
    session.stopAttempted();
    if (state.status === "recoverable" && session.checkpointSealed) {
      await ignoreFailure(() => session.renewCheckpointWriter());
    }
    await this.whenPromotionSettled();
    if (session.localMode && this.promotion !== null) return this.promotion.stopLocal();
    const { meetingId } = state;
    const { store, clock } = this.options;
    try {
      this.reconnect.cancel();
      session.apply({ type: "stopRequested", meetingId });
      await store.transition({
        meetingId,
        status: "finalizing",
        durationSec: session.currentDurationSec(),
        updatedAt: this.now(),
      });

      if (!session.stopProgress.providerEnded) {
        const ended = createWaiter<void>();
        this.pendingEnded = ended;
        try {
          if (this.sendStop(meetingId))
            await withTimeout(ended.promise, this.ackTimeoutMs, "meeting_stop_timeout", clock);
        } finally {
          if (this.pendingEnded === ended) this.pendingEnded = null;
        }
        session.providerEnded();
      }

      if (!session.stopProgress.inputFinalized) {
        const inputSessionId = session.journalInputSessionId;
        if (!inputSessionId) fail("meeting_input_session_missing");
        session.inputFinalizationStarted();
        await this.options.finalizeLocalInput(inputSessionId, async () => {
          await this.transcripts.drainOnlineTranscripts();
          await session.checkpointWriter.flush("stop", "finalizing");
          await session.checkpointWriter.seal("finalizing");
          session.checkpointsSealed();
        });
        session.inputFinalized();
      }

      const writer = this.options.audioWriter;
      if (writer?.isEnabled()) {
        await writer.disable();
        await store.setAudioCaptureEnabled(meetingId, false, this.now());
      }

      if (session.status !== "finalizing") fail("meeting_finalization_state_changed");
      const endedAt = this.now();
      const completed = await store.transition({
        meetingId,
        status: "completed",
        durationSec: session.currentDurationSec(),
        updatedAt: endedAt,
        endedAt,
      });
      if (completed.status !== "completed") fail("meeting_terminal_transition_rejected");
      session.apply({ type: "finalizationCompleted", meetingId });
      session.releaseReservation();
      await ignoreFailure(() => session.refreshDetail());
      await session.publishQuietly();
    } catch (error) {
      await ignoreFailure(() => session.checkpointWriter.seal("finalizing"));
      if (!session.stopProgress.inputFinalizationStarted) await ignoreFailure(() => this.options.capture.stop());
      await ignoreFailure(() => this.markRecoverable(session.inputSessionId, session.currentText(), errorText(error)));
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
    this.recoveredStart.rejectWaiter(code);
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
    await this.session.checkpointWriter.dispose();
    this.session.releaseReservation();
  }

  private async runDispose(): Promise<void> {
    const { session } = this;
    session.markDisposed();
    this.reconnect.cancel();
    this.rejectWaiters("meeting_disposed");
    let firstFailure: unknown = null;
    if (this.promotion !== null) {
      try {
        await this.promotion.whenPromotionSettled();
      } catch (error) {
        if (errorText(error) !== "meeting_disposed") firstFailure = error;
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
    await attempt(() => session.checkpointWriter.dispose());
    session.releaseReservation();
    if (firstFailure !== null) throw firstFailure;
  }

  /** Back to idle: the session and every collaborator's state of the meeting. */
  private resetCompletedSession(options: { keepPermanentCancellation?: boolean } = {}): void {
    this.session.reset();
    this.pendingEnded = null;
    this.recoveredStart.reset();
    this.reconnect.reset();
    this.transcripts.reset();
    if (!options.keepPermanentCancellation) this.cancellation.clear();
  }

  private whenPromotionSettled(): Promise<void> {
    const promotion = this.promotion;
    return promotion === null ? Promise.resolve() : ignoreFailure(() => promotion.whenPromotionSettled());
  }
}
