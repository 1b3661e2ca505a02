// The running meeting and its one owner. Every field of the meeting lives
// here (its state, input session, detail, acknowledgement buffer, checkpoint
// writer, stop progress and shut-down flags), and it changes only through the
// transitions below. The controller and its collaborators (promotion, the
// recovered start, reconnect, transcript persistence, permanent
// cancellation) are handed this one object and call it; none keeps a copy
// of the meeting's state.

import { ignoreFailure } from "../../shell/best-effort";
import type { MeetingRecoveryReservation } from "../capture";
import {
  buildMeetingSnapshot,
  lastSegment,
  nextSegmentIndex,
  reduceMeetingStatus,
  segmentText,
  withoutRecoveryReason,
  type MeetingRuntimeSnapshot,
  type MeetingRuntimeState,
  type MeetingStatusEvent,
} from "./session-state";
import type {
  AckFrameBufferPort,
  CheckpointWriterPort,
  MeetingAudioWriterPort,
  MeetingDetail,
  MeetingSegmentRecord,
  MeetingSessionRecord,
  MeetingStatus,
  MeetingStore,
  MeetingTranscriptSession,
} from "./types";
import { fail } from "./waiter";

/** What the session reads, shows and creates (the parts of the controller's ports it uses). */
export interface MeetingSessionDeps {
  readonly store: Pick<MeetingStore, "get">;
  readonly window: { publish(snapshot: MeetingRuntimeSnapshot): unknown };
  /** Absent when the runtime writes no meeting audio. */
  readonly audioWriter?: Pick<MeetingAudioWriterPort, "isEnabled">;
  readonly capture: {
    releaseMeetingRecoveryReservation(reservation: MeetingRecoveryReservation | null | undefined): void;
  };
  /** The dictation's persisted input session id, used when the meeting has none. */
  readonly getInputSessionId?: () => string | null | undefined;
  readonly newBuffer: () => AckFrameBufferPort;
  readonly newCheckpointWriter: () => CheckpointWriterPort;
}

/** How far the stop of the meeting has come; a later stop goes on from there. */
export interface StopProgress {
  /** Counts the stop attempts (0 before the first). */
  attempt: number;
  /** The service has ended the meeting. */
  providerEnded: boolean;
  inputFinalizationStarted: boolean;
  inputFinalized: boolean;
}

function freshStopProgress(): StopProgress {
  return { attempt: 0, providerEnded: false, inputFinalizationStarted: false, inputFinalized: false };
}

export class MeetingSession implements MeetingTranscriptSession {
  // The meeting: none while idle.
  #state: MeetingRuntimeState | null = null;
  #inputSessionId: string | null = null;
  #preparedDraft = "";
  #detail: MeetingDetail | null = null;
  #localMode = false;

  // Audio sent and not yet acknowledged, and the capture reservation of a recovered start.
  #buffer: AckFrameBufferPort;
  #lastAckedFrameSeq = 0;
  #reservation: MeetingRecoveryReservation | null = null;

  // Checkpoints.
  #checkpointWriter: CheckpointWriterPort;
  #checkpointSealed = false;

  // Stop.
  #stop: StopProgress = freshStopProgress();
  #runningStop: Promise<void> | null = null;

  // Shut-down: never reset; the permanent cancellation sets and clears its own flag.
  #disposeRequested = false;
  #disposed = false;
  #cancelRequested = false;

  constructor(private readonly deps: MeetingSessionDeps) {
    this.#buffer = deps.newBuffer();
    this.#checkpointWriter = deps.newCheckpointWriter();
  }

  // ------------------------------------------------------------- the meeting

  get state(): MeetingRuntimeState | null {
    return this.#state;
  }

  get status(): MeetingStatus | null {
    return this.#state?.status ?? null;
  }

  get inputSessionId(): string | null {
    return this.#inputSessionId;
  }

  /** The meeting's input session, else the dictation's persisted one, else null. */
  get journalInputSessionId(): string | null {
    return this.#inputSessionId ?? this.deps.getInputSessionId?.() ?? null;
  }

  /** The dictation's text when the meeting was prepared for a promotion. */
  get preparedDraft(): string {
    return this.#preparedDraft;
  }

  /** The last detail read from the store; its segments change in memory as transcripts arrive. */
  get detail(): MeetingDetail | null {
    return this.#detail;
  }

  /** The meeting runs without the meeting protocol; only promotion turns it on. */
  get localMode(): boolean {
    return this.#localMode;
  }

  /** The meeting's duration now: the end of the last segment, else what is stored. */
  currentDurationSec(): number {
    const last = lastSegment(this.#detail);
    if (last?.endOffsetMs !== undefined && last.endOffsetMs !== null)
      return Math.max(last.endOffsetMs / 1000, this.#detail?.session.durationSec ?? 0);
    return this.#detail?.session.durationSec ?? this.#state?.durationSec ?? 0;
  }

  /** The text kept when the meeting is interrupted: the last segment's, else the dictation's. */
  currentText(): string {
    const last = lastSegment(this.#detail);
    return last !== undefined ? segmentText(last) : this.#preparedDraft;
  }

  /** The index after the last known segment (0 without any). */
  nextSegmentIndex(): number {
    return nextSegmentIndex(this.#detail);
  }

  // ------------------------------------------------------------------ audio

  get buffer(): AckFrameBufferPort {
    return this.#buffer;
  }

  /** The highest frame the service acknowledged; 0 at the start. */
  get lastAckedFrameSeq(): number {
    return this.#lastAckedFrameSeq;
  }

  /** The service acknowledged the frames up to `frameSeq`. */
  acknowledgedThrough(frameSeq: number): void {
    this.#lastAckedFrameSeq = Math.max(this.#lastAckedFrameSeq, frameSeq);
  }

  /** A reconnect's acceptance names the last frame the service holds. */
  reconnectAcknowledged(frameSeq: number): void {
    this.#lastAckedFrameSeq = frameSeq;
  }

  holdReservation(reservation: MeetingRecoveryReservation): void {
    this.#reservation = reservation;
  }

  releaseReservation(): void {
    const reservation = this.#reservation;
    this.#reservation = null;
    if (reservation === null) return;
    try {
      this.deps.capture.releaseMeetingRecoveryReservation(reservation);
    } catch {
      // The owner holds another reservation; ours is gone either way.
    }
  }

  /** The reservation a recovered start took, for the capture to resume with. */
  get reservation(): MeetingRecoveryReservation | null {
    return this.#reservation;
  }

  // ------------------------------------------------------------ checkpoints

  get checkpointWriter(): CheckpointWriterPort {
    return this.#checkpointWriter;
  }

  get checkpointSealed(): boolean {
    return this.#checkpointSealed;
  }

  checkpointsSealed(): void {
    this.#checkpointSealed = true;
  }

  /** Puts a new checkpoint writer in place and waits for the old one's disposal. */
  async renewCheckpointWriter(): Promise<void> {
    const old = this.#checkpointWriter;
    this.#checkpointWriter = this.deps.newCheckpointWriter();
    this.#checkpointSealed = false;
    await old.dispose();
  }

  // ------------------------------------------------------------------- stop

  get stopProgress(): Readonly<StopProgress> {
    return this.#stop;
  }

  stopAttempted(): void {
    this.#stop.attempt += 1;
  }

  /** The service has ended the meeting; a later stop does not ask it again. */
  providerEnded(): void {
    this.#stop.providerEnded = true;
  }

  inputFinalizationStarted(): void {
    this.#stop.inputFinalizationStarted = true;
  }

  /** The input session is finalised; a later stop does not finalise it again. */
  inputFinalized(): void {
    this.#stop.inputFinalized = true;
  }

  get stopAttempt(): number {
    return this.#stop.attempt;
  }

  /** The stop that is running; a second stop answers it. */
  get runningStop(): Promise<void> | null {
    return this.#runningStop;
  }

  get stopping(): boolean {
    return this.#runningStop !== null;
  }

  stopStarted(stop: Promise<void>): void {
    this.#runningStop = stop;
  }

  stopEnded(stop: Promise<void>): void {
    if (this.#runningStop === stop) this.#runningStop = null;
  }

  // -------------------------------------------------------------- shut-down

  get disposeRequested(): boolean {
    return this.#disposeRequested;
  }

  get disposed(): boolean {
    return this.#disposed;
  }

  /** While set, control operations, stream messages and frames are refused. */
  get cancelRequested(): boolean {
    return this.#cancelRequested;
  }

  requestDisposal(): void {
    this.#disposeRequested = true;
  }

  markDisposed(): void {
    this.#disposed = true;
  }

  markCancelRequested(requested: boolean): void {
    this.#cancelRequested = requested;
  }

  /** Long operations check between their steps that nobody shut them down meanwhile. */
  assertNotShuttingDown(): void {
    if (this.#disposeRequested) fail("meeting_disposed");
    if (this.#cancelRequested) fail("meeting_permanent_cancel_pending");
  }

  // ------------------------------------------------------------ transitions

  /** A status event through the reducer. */
  apply(event: MeetingStatusEvent): void {
    if (this.#state !== null) this.#state = reduceMeetingStatus(this.#state, event);
  }

  /** A promotion's placeholder is stored: the meeting is promoting the dictation's input session. */
  prepare(meetingId: string, inputSessionId: string, draftText: string): void {
    this.#state = { meetingId, status: "promoting" };
    this.#inputSessionId = inputSessionId;
    this.#preparedDraft = draftText;
  }

  /** A stored meeting is being continued for its input session. */
  continueInputSession(inputSessionId: string): void {
    this.#inputSessionId = inputSessionId;
  }

  /** The claimed meeting shows as reconnecting while its new segment starts. */
  startingSegment(meetingId: string, durationSec: number, segmentIndex: number): void {
    this.#state = {
      meetingId,
      status: "reconnecting",
      durationSec,
      segmentIndex: Math.max(0, segmentIndex - 1),
      recoveryReason: "recovery_starting",
    };
  }

  /** The service started the new segment and the store holds it: the meeting records. */
  segmentStartRecorded(): void {
    if (this.#state !== null) this.#state = withoutRecoveryReason({ ...this.#state, status: "recording" });
  }

  /** The service opened a segment. */
  segmentOpened(segmentIndex: number): void {
    if (this.#state !== null) this.#state = { ...this.#state, segmentIndex };
  }

  /** The store's answer to an interruption: its status and reason. */
  interrupted(answer: Pick<MeetingSessionRecord, "status" | "recoveryReason">): void {
    if (this.#state === null) return;
    this.#state = {
      ...this.#state,
      status: answer.status,
      ...(answer.recoveryReason === undefined ? {} : { recoveryReason: answer.recoveryReason }),
    };
  }

  /** The stored pause carries its reason. */
  pausedFor(reason: string): void {
    if (this.#state !== null) this.#state = { ...this.#state, recoveryReason: reason };
  }

  /** An audio file could not be written: the writer is off and the message shows. */
  audioFailed(message: string): void {
    if (this.#state === null) return;
    this.#state = { ...this.#state, audioError: message };
    if (this.#detail !== null)
      this.#detail = { ...this.#detail, session: { ...this.#detail.session, audioCaptureEnabled: false } };
  }

  /** The audio writer was switched without a failure. */
  audioSwitched(): void {
    if (this.#state === null) return;
    const next = { ...this.#state };
    delete (next as { audioError?: string }).audioError;
    this.#state = next;
  }

  enterLocalMode(): void {
    this.#localMode = true;
  }

  leaveLocalMode(): void {
    this.#localMode = false;
  }

  /** A detail read from the store. */
  takeDetail(detail: MeetingDetail): void {
    this.#detail = detail;
  }

  /** The stored session answered by a transition, over the detail held (else `fallback`). */
  takeStoredSession(session: MeetingSessionRecord, fallback: MeetingDetail): void {
    this.#detail = { ...(this.#detail ?? fallback), session };
  }

  /** Puts a segment changed in memory into the detail (by index). */
  updateSegment(segment: MeetingSegmentRecord): void {
    const detail = this.#detail;
    if (detail === null) return;
    const others = detail.segments.filter((s) => s.segmentIndex !== segment.segmentIndex);
    this.#detail = { ...detail, segments: [...others, segment].sort((a, b) => a.segmentIndex - b.segmentIndex) };
  }

  /** Reads the meeting again; the detail held stays when it is gone. */
  async refreshDetail(): Promise<MeetingDetail | null> {
    const state = this.#state;
    if (state === null) return this.#detail;
    const detail = await this.deps.store.get(state.meetingId);
    if (detail !== null) this.#detail = detail;
    return detail;
  }

  /** Takes what the store holds as the truth and shows it. */
  applyPersistedTruth(detail: MeetingDetail, reason: string | undefined = detail.session.recoveryReason): void {
    this.#detail = detail;
    const last = lastSegment(detail);
    const base: MeetingRuntimeState = this.#state ?? { meetingId: detail.session.id, status: detail.session.status };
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
    this.#state = next;
    void this.publishQuietly();
  }

  /** Reads the meeting and shows what the store holds; nothing when it is gone. */
  async refreshAndPublishPersistedTruth(meetingId: string): Promise<void> {
    const detail = await this.deps.store.get(meetingId);
    if (detail !== null) this.applyPersistedTruth(detail);
  }

  /** A continued meeting starts with a new stop and an empty acknowledgement buffer. */
  resetForRecovery(): void {
    this.#stop = freshStopProgress();
    this.#buffer = this.deps.newBuffer();
    this.#lastAckedFrameSeq = 0;
  }

  /** Back to idle; the shut-down flags and a held reservation stay. */
  reset(): void {
    this.#state = null;
    this.#inputSessionId = null;
    this.#preparedDraft = "";
    this.#detail = null;
    this.#buffer = this.deps.newBuffer();
    const old = this.#checkpointWriter;
    this.#checkpointWriter = this.deps.newCheckpointWriter();
    void old.dispose().catch(() => undefined);
    this.#checkpointSealed = false;
    this.#runningStop = null;
    this.#stop = freshStopProgress();
    this.#lastAckedFrameSeq = 0;
    this.#localMode = false;
  }

  // ---------------------------------------------------------------- publish

  snapshot(): MeetingRuntimeSnapshot | null {
    if (this.#state === null) return null;
    return buildMeetingSnapshot(this.#state, {
      detail: this.#detail,
      preparedDraft: this.#preparedDraft,
      writerEnabled: this.deps.audioWriter?.isEnabled(),
    });
  }

  /** Hands the snapshot to the window; nothing while idle. */
  async publish(): Promise<void> {
    const snapshot = this.snapshot();
    if (snapshot !== null) await this.deps.window.publish(snapshot);
  }

  publishQuietly(): Promise<void> {
    return ignoreFailure(() => this.publish());
  }
}
