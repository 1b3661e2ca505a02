// The dictation session controller: one dictation from the toggle that starts
// it to the text inserted into the target application.
//
// Four rules hold it together:
// - nothing is shown before it is durable: a transcript revision is journaled
//   before the overlay sees it, and the final is journaled and the journal
//   session finalised before the history record and the insertion;
// - every awaited step re-checks that its session still owns the controller,
//   so a stopped, cancelled, failed or replaced session can no longer change
//   the state, send audio or touch the journal's live session;
// - a failure ends the session as recoverable instead of losing data: queued
//   audio is still spooled, the journal session and the recovery audio are
//   marked recoverable and the user gets the fallback card;
// - one session at a time: a start retires the previous session and a toggle
//   in a busy phase is ignored.

import { logDiagnostic } from "../diagnostics";
import type {
  CapturedFrame,
  DictationControllerDeps,
  DictationFinal,
  DictationJournalStatus,
  DictationStreamHandlers,
  DictationTranscript,
} from "./deps";
import { IDLE_DICTATION_STATE, reduceDictationPhase, type DictationEvent, type DictationState } from "./state";
import { ignoreFailure } from "../../shell/best-effort";
import { errorText } from "../../shell/error-text";

export const DEFAULT_PROCESSING_TIMEOUT_MS = 45_000;
export const DEFAULT_PROMOTION_WARNING_MS = 170_000;
export const DEFAULT_PROMOTION_THRESHOLD_MS = 180_000;
export const RECOVERY_AUDIO_SAMPLE_RATE = 16_000;

export const PROCESSING_TIMEOUT_MESSAGE = "等待识别结果超时，请检查网络后重试";
export const NO_INSERTABLE_TEXT_MESSAGE = "未识别到可插入的文本";

export type DictationStateListener = (state: DictationState) => void;

type TerminationReason = "stream_error" | "durable_write_failed" | "app_cleanup";

/** The latest transcript whose journal append succeeded. */
export interface DurableTranscript {
  readonly text: string;
  readonly revision: number;
  readonly durationSec: number;
}

/** The per-start context; the controller owns it. */
interface Session<Target = unknown> {
  readonly sessionId: string;
  readonly generation: number;
  /** The application the start found the user typing in; null until read, or when it could not be. */
  target: Target | null;
  /** "eventType:revision" to the journal event id used for it. */
  eventIds: Map<string, string>;
  invalidated: boolean;
  finalClaimed: boolean;
  journalCreated: boolean;
  recoveryStart: Promise<void> | null;
  recoveryStartSucceeded: boolean;
  recoveryAudioOwned: boolean;
  /** Set while the capture is being stopped, so queued frames are still spooled (not sent). */
  recoveryDrainToken: object | null;
  highestAcceptedRevision: number;
  transcriptQueue: Promise<void>;
  latestDurableTranscript: DurableTranscript | null;
  stopBarrier: Promise<void> | null;
  finalPromise: Promise<void> | null;
  terminationPromise: Promise<void> | null;
  recoveryCleanup: Promise<void> | null;
  recordingStartedAt: number;
  /** The spool and the stream are started and the capture has its sink: audio may flow. */
  audioReady: boolean;
  /** Frames given to the recovery audio spool in this session. */
  spooledFrames: number;
  promoted: boolean;
  promotionMode: "online" | "local" | null;
  /** Steps of the local meeting hand-over already done, so a retry does each once. */
  meetingSteps: Set<string>;
  meetingFinish: Promise<void> | null;
}

function logRecorder(message: string, detail?: unknown): void {
  logDiagnostic("info", "recorder", message, detail);
}

export class DictationController<Target = unknown> {
  private state: DictationState = IDLE_DICTATION_STATE;
  private listener: DictationStateListener | null = null;
  private processingTimer: ReturnType<typeof setTimeout> | null = null;
  private stopRequestedWhilePreparing = false;
  private promotionWarningTimer: ReturnType<typeof setTimeout> | null = null;
  private promotionThresholdTimer: ReturnType<typeof setTimeout> | null = null;
  private sessionGeneration = 0;
  private currentSession: Session<Target> | null = null;
  /** The session that owns the recovery audio spool. */
  private recoveryAudioOwner: Session | null = null;
  /** The input session the spool was last started for. */
  private recoveryAudioSessionId: string | null = null;
  /**
   * The spool's recoverable mark of the session it was last started for
   * failed (a full disk, say): the spool then refuses every start until that
   * mark has been made.
   */
  private recoveryMarkOwed = false;
  private permanentDeletionPromise: Promise<DictationJournalStatus | null> | null = null;
  private permanentDeletionSessionId: string | null = null;

  private readonly now: () => number;
  private readonly createSessionId: () => string;
  private readonly createEventId: () => string;

  constructor(private readonly deps: DictationControllerDeps<Target>) {
    this.now = deps.clock ?? Date.now;
    this.createSessionId = deps.createSessionId ?? (() => crypto.randomUUID());
    this.createEventId = deps.createEventId ?? (() => crypto.randomUUID());
  }

  // ---- state ------------------------------------------------------------

  getState(): DictationState {
    return this.state;
  }

  /** The listener gets the current state at once and then every change. */
  setStateListener(listener: DictationStateListener | null): void {
    this.listener = listener;
    listener?.(this.state);
  }

  private dispatch(event: DictationEvent): void {
    const next = reduceDictationPhase(this.state, event);
    if (next === this.state) return;
    this.state = next;
    this.listener?.(next);
  }

  // ---- ownership --------------------------------------------------------

  private isCurrent(session: Session): boolean {
    return this.currentSession === session && session.generation === this.sessionGeneration;
  }

  private owns(session: Session): boolean {
    return this.isCurrent(session) && !session.invalidated;
  }

  private acceptsTranscripts(session: Session): boolean {
    const phase = this.state.phase;
    return (
      this.owns(session) &&
      !session.finalClaimed &&
      (phase === "recording" || phase === "promotion_pending" || phase === "promotion_in_flight")
    );
  }

  private acceptsAudio(session: Session): boolean {
    if (this.acceptsTranscripts(session)) return true;
    if (!this.owns(session) || session.finalClaimed) return false;
    // From the moment the capture has its sink, the frames it held since
    // the tap come through, before the phase says recording.
    if (this.state.phase === "preparing") return session.audioReady;
    return this.state.phase === "promoted" && session.promotionMode === "local";
  }

  private mayDrainAudio(session: Session): boolean {
    return this.isCurrent(session) && session.recoveryDrainToken !== null && this.recoveryAudioOwner === session;
  }

  private invalidate(session: Session): void {
    session.invalidated = true;
    session.finalClaimed = true;
    session.eventIds = new Map();
  }

  private releaseRecoveryAudio(session: Session): void {
    if (this.recoveryAudioOwner === session) this.recoveryAudioOwner = null;
    session.recoveryAudioOwned = false;
  }

  private clearPromotion(session: Session): void {
    session.promoted = false;
    session.promotionMode = null;
  }

  private retire(session: Session): void {
    this.invalidate(session);
    this.clearPromotion(session);
    this.releaseRecoveryAudio(session);
    if (this.currentSession === session) this.currentSession = null;
  }

  private newSession(): Session<Target> {
    this.sessionGeneration += 1;
    return {
      sessionId: this.createSessionId(),
      generation: this.sessionGeneration,
      target: null,
      eventIds: new Map(),
      invalidated: false,
      finalClaimed: false,
      journalCreated: false,
      recoveryStart: null,
      recoveryStartSucceeded: false,
      recoveryAudioOwned: false,
      recoveryDrainToken: null,
      highestAcceptedRevision: 0,
      transcriptQueue: Promise.resolve(),
      latestDurableTranscript: null,
      stopBarrier: null,
      finalPromise: null,
      terminationPromise: null,
      recoveryCleanup: null,
      recordingStartedAt: 0,
      audioReady: false,
      spooledFrames: 0,
      promoted: false,
      promotionMode: null,
      meetingSteps: new Set(),
      meetingFinish: null,
    };
  }

  /** The current session's id while it owns the controller and its journal session exists. */
  getPersistedSessionId(): string | null {
    const session = this.currentSession;
    return session && this.owns(session) && session.journalCreated ? session.sessionId : null;
  }

  /** The input session of a permanent deletion under way, else null. */
  getPermanentDeletionSessionId(): string | null {
    return this.permanentDeletionSessionId;
  }

  // ---- timers -----------------------------------------------------------

  private clearProcessingTimer(): void {
    if (this.processingTimer !== null) clearTimeout(this.processingTimer);
    this.processingTimer = null;
  }

  private clearPromotionTimers(): void {
    if (this.promotionWarningTimer !== null) clearTimeout(this.promotionWarningTimer);
    if (this.promotionThresholdTimer !== null) clearTimeout(this.promotionThresholdTimer);
    this.promotionWarningTimer = null;
    this.promotionThresholdTimer = null;
  }

  private clearTimers(): void {
    this.clearProcessingTimer();
    this.clearPromotionTimers();
  }

  // ---- commands ---------------------------------------------------------

  /** The trigger key: start, stop, or remember a stop asked while preparing. */
  async toggle(): Promise<void> {
    switch (this.state.phase) {
      case "preparing":
        this.stopRequestedWhilePreparing = true;
        return;
      case "recording":
      case "promotion_pending":
        return this.stop();
      case "idle":
      case "fallback":
        return this.start();
      default:
        return;
    }
  }

  async start(): Promise<void> {
    if (this.state.phase !== "idle" && this.state.phase !== "fallback") return;
    if (this.currentSession) this.retire(this.currentSession);
    const session = this.newSession();
    this.currentSession = session;
    this.stopRequestedWhilePreparing = false;
    this.clearProcessingTimer();
    // The microphone opens at the tap; its frames wait for the sink of step 8.
    this.deps.capture.open?.();

    // Kept in this session only: a start that replaced it meanwhile captures its own.
    try {
      session.target = await this.deps.targetContext.capture();
    } catch {
      session.target = null;
    }
    if (!this.isCurrent(session)) return;
    this.dispatch({ type: "toggleRequested", sessionId: session.sessionId });

    try {
      await this.prepare(session);
    } catch (error) {
      if (!this.owns(session)) return;
      this.stopRequestedWhilePreparing = false;
      await this.streamFailure(session, errorText(error));
    }
  }

  /** Steps 4 to 10 of a start; a throw here is a stream failure. */
  private async prepare(session: Session<Target>): Promise<void> {
    const { deps } = this;
    const permissions = await deps.permissions.read();
    if (!this.owns(session)) return;
    if (permissions.microphone !== "granted") {
      this.stopRequestedWhilePreparing = false;
      this.dispatch({ type: "permissionDenied", sessionId: session.sessionId, permission: "microphone" });
      this.retire(session);
      await ignoreFailure(() => deps.capture.stop());
      await ignoreFailure(() => deps.nativeState.setRecordingActive(false));
      return;
    }

    try {
      await deps.journal.createSession({ sessionId: session.sessionId, startedAt: this.now() });
      session.journalCreated = true;
    } catch (error) {
      await this.durabilityFailure(session, error);
      return;
    }
    if (!this.owns(session)) {
      // A cleanup that ran meanwhile did not know the journal session yet.
      await ignoreFailure(() => deps.journal.markRecoverable(session.sessionId, "app_cleanup", this.now()));
      return;
    }

    await deps.stream.connect(this.streamHandlers(session));
    if (!this.owns(session)) return;
    await deps.stream.start(session.sessionId, session.target);
    if (!this.owns(session)) return;

    session.recoveryStart = this.startRecoveryAudio(session.sessionId).then(() => {
      session.recoveryStartSucceeded = true;
      this.recoveryAudioSessionId = session.sessionId;
    });
    try {
      await session.recoveryStart;
    } catch (error) {
      if (this.owns(session)) await this.durabilityFailure(session, error);
      return;
    }
    if (!this.owns(session)) {
      await this.recoveryCleanup(session);
      return;
    }

    this.recoveryAudioOwner = session;
    session.recoveryAudioOwned = true;
    session.audioReady = true;
    await deps.capture.start({ accept: (frame) => this.acceptFrame(session, frame) });
    if (!this.owns(session)) return;

    this.dispatch({ type: "captureReady", sessionId: session.sessionId });
    session.recordingStartedAt = this.now();
    if (deps.automaticPromotionEnabled) this.armPromotionTimers(session);
    logRecorder("开始录音");
    await deps.nativeState.setRecordingActive(true);

    if (this.stopRequestedWhilePreparing && this.owns(session)) {
      this.stopRequestedWhilePreparing = false;
      await this.stop();
    }
  }

  /**
   * Starts the recovery audio spool for a session. When the spool's mark of
   * an earlier session is still owed, a refused start makes that mark again
   * first; if it fails again, its error (not the refusal) is the start's,
   * unless the owed session was deleted permanently meanwhile.
   */
  private async startRecoveryAudio(sessionId: string): Promise<void> {
    const spool = this.deps.recoveryAudio;
    try {
      await spool.start(sessionId, RECOVERY_AUDIO_SAMPLE_RATE);
    } catch (refused) {
      if (!this.recoveryMarkOwed) throw refused;
      let markFailure: { readonly error: unknown } | null = null;
      try {
        await spool.markRecoverable();
      } catch (error) {
        // A spool that had failed answers its stored failure even when the
        // mark was made; the start below tells which.
        markFailure = { error };
      }
      try {
        await spool.start(sessionId, RECOVERY_AUDIO_SAMPLE_RATE);
      } catch (error) {
        // The owed session may have been deleted permanently meanwhile (from
        // the history page, say): nothing is left to mark, and the purge frees
        // the spool. Any other session's purge is refused and changes nothing.
        await ignoreFailure(() => spool.purge());
        try {
          await spool.start(sessionId, RECOVERY_AUDIO_SAMPLE_RATE);
        } catch {
          throw markFailure === null ? error : markFailure.error;
        }
      }
    }
    this.recoveryMarkOwed = false;
  }

  private streamHandlers(session: Session<Target>): DictationStreamHandlers {
    return {
      onTranscript: (transcript) => this.onTranscript(session, transcript),
      onFinal: (final) => void this.onFinal(session, final),
      onError: (message) => void this.transportFailure(session, message),
    };
  }

  /** One captured frame: spooled first, then sent; `false` ends the capture's sink. */
  private async acceptFrame(session: Session, frame: CapturedFrame): Promise<boolean> {
    if (!this.acceptsAudio(session) && !this.mayDrainAudio(session)) return false;
    // The capture numbers frames across every dictation of the runtime, while
    // the spool and the journal number a session's audio from 1: the spool
    // gets the frame numbered within this session (the stream keeps the
    // capture's number, which the runtime looks up by the PCM buffer).
    session.spooledFrames += 1;
    const spoolFrame: CapturedFrame = { seq: session.spooledFrames, pcm: frame.pcm, byteLength: frame.byteLength };
    try {
      await this.deps.recoveryAudio.accept(spoolFrame);
    } catch (error) {
      // Not awaited: the termination waits for this very sink to drain.
      void this.durabilityFailure(session, error);
      return false;
    }
    if (this.mayDrainAudio(session)) return true;
    if (!this.acceptsAudio(session)) return false;
    try {
      await this.deps.stream.sendAudio(frame.pcm);
    } catch (error) {
      void this.streamFailure(session, errorText(error));
      return false;
    }
    return true;
  }

  async stop(): Promise<void> {
    const session = this.currentSession;
    if (!session || !this.owns(session)) return;
    if (session.stopBarrier) return session.stopBarrier;
    if (this.state.phase !== "recording" && this.state.phase !== "promotion_pending") return;
    this.clearPromotionTimers();
    session.stopBarrier = this.runStopSequence(session);
    return session.stopBarrier;
  }

  /** Never rejects: every failure ends in the session's failure path. */
  private async runStopSequence(session: Session): Promise<void> {
    const { deps } = this;
    // The recording goes on until what was said before the stop has arrived.
    await ignoreFailure(() => deps.capture.catchUp?.());
    if (!this.owns(session)) return;
    await ignoreFailure(() => deps.nativeState.setRecordingActive(false));
    if (!this.owns(session)) return;
    await ignoreFailure(() => deps.capture.stop());
    if (!this.owns(session)) return;
    logRecorder("停止录音");
    this.dispatch({ type: "toggleRequested", sessionId: session.sessionId });
    logRecorder("进入 processing");
    await session.transcriptQueue;
    if (!this.owns(session)) return;
    try {
      await deps.recoveryAudio.finalize();
    } catch (error) {
      await this.durabilityFailure(session, error);
      return;
    }
    if (!this.owns(session)) return;
    try {
      await deps.stream.stop(session.sessionId);
    } catch (error) {
      // A server that sent the final and closed the socket refuses the stop command too.
      await this.transportFailure(session, errorText(error));
      return;
    }
    if (!this.owns(session) || this.processingTimer !== null) return;
    const timeoutMs = deps.processingTimeoutMs ?? DEFAULT_PROCESSING_TIMEOUT_MS;
    this.processingTimer = setTimeout(() => {
      this.processingTimer = null;
      logRecorder("处理超时");
      void this.transportFailure(session, PROCESSING_TIMEOUT_MESSAGE);
    }, timeoutMs);
  }

  // ---- transcripts and the final -----------------------------------------

  private onTranscript(session: Session, transcript: DictationTranscript): void {
    const text = (typeof transcript.text === "string" ? transcript.text : "").trim();
    const revision = transcript.revision;
    if (!this.acceptsTranscripts(session) || text === "") return;
    if (revision < session.highestAcceptedRevision) return;
    if (revision <= (this.state.transcriptRevision ?? 0)) return;
    session.highestAcceptedRevision = Math.max(session.highestAcceptedRevision, revision);
    const durationSec = Number.isFinite(transcript.durationSec) ? transcript.durationSec : 0;
    const endOffsetMs = Math.max(0, Math.round(durationSec * 1000));
    session.transcriptQueue = session.transcriptQueue.then(async () => {
      if (!this.owns(session)) return;
      try {
        await this.appendEvent(session, "transcript_revision", revision, text, endOffsetMs);
      } catch (error) {
        void this.durabilityFailure(session, error);
        return;
      }
      // Journaled is durable, whatever became of the session meanwhile: a
      // fallback card offers this text.
      session.latestDurableTranscript = { text, revision, durationSec };
      if (!this.owns(session)) return;
      this.dispatch({ type: "streamTranscript", sessionId: session.sessionId, text, revision });
    });
  }

  private async appendEvent(
    session: Session,
    eventType: string,
    revision: number,
    text: string,
    endOffsetMs?: number,
  ): Promise<void> {
    const key = `${eventType}:${revision}`;
    let eventId = session.eventIds.get(key);
    if (eventId === undefined) {
      eventId = this.createEventId();
      session.eventIds.set(key, eventId);
    }
    await this.deps.journal.appendEvent({
      sessionId: session.sessionId,
      eventId,
      eventType,
      revision,
      text,
      createdAt: this.now(),
      ...(endOffsetMs === undefined ? {} : { endOffsetMs }),
    });
  }

  private onFinal(session: Session<Target>, final: DictationFinal): Promise<void> | undefined {
    if (!this.owns(session) || session.finalClaimed || session.promoted) return undefined;
    // A final while still recording, before any stop, is not ours to take.
    if (this.state.phase !== "processing" && session.stopBarrier === null) return undefined;
    session.finalClaimed = true;
    logRecorder("收到 final");
    session.finalPromise = this.finishWithFinal(session, final);
    return session.finalPromise;
  }

  private async finishWithFinal(session: Session<Target>, final: DictationFinal): Promise<void> {
    const { deps } = this;
    await session.transcriptQueue;
    if (session.stopBarrier) await session.stopBarrier;
    if (!this.owns(session)) return;

    this.clearProcessingTimer();
    const revision = Math.max(this.state.transcriptRevision ?? 0, session.highestAcceptedRevision) + 1;
    const asrText = typeof final.asrText === "string" ? final.asrText : "";
    const finalText = (typeof final.text === "string" ? final.text : "").trim();
    try {
      await this.appendEvent(session, "asr_final", revision, asrText);
    } catch (error) {
      await this.durabilityFailure(session, error, finalText);
      return;
    }
    if (!this.owns(session)) return;

    let result = finalText;
    try {
      result = await deps.transformFinalText(finalText);
    } catch {
      result = finalText;
    }
    if (!this.owns(session)) return;
    result = (typeof result === "string" ? result : finalText).trim();
    if (result === "") {
      await this.streamFailure(session, NO_INSERTABLE_TEXT_MESSAGE);
      return;
    }

    try {
      if (result !== asrText) await this.appendEvent(session, "corrected_final", revision, result);
      if (!this.owns(session)) return;
      const endedAt = this.now();
      await deps.journal.finalizeSession(session.sessionId, endedAt, Math.max(0, endedAt - session.recordingStartedAt));
    } catch (error) {
      await this.durabilityFailure(session, error, result);
      return;
    }
    if (!this.owns(session)) return;

    await ignoreFailure(() => deps.history.add({ ...final, text: result }, session.target));
    if (!this.owns(session)) return;

    let outcome: { ok: boolean; reason: string; copied: boolean };
    try {
      const inserted = await deps.paste.insert(result, session.target);
      outcome = {
        ok: inserted.ok === true,
        reason: inserted.reason || "insertion_failed",
        copied: inserted.copied === true,
      };
    } catch (error) {
      outcome = { ok: false, reason: errorText(error), copied: false };
    }
    if (!this.owns(session)) return;
    if (!outcome.copied && !outcome.ok) await ignoreFailure(() => deps.paste.copy(result));
    await ignoreFailure(() => deps.stream.close());
    if (outcome.ok) {
      logRecorder("外部文本注入成功", { length: result.length });
      this.dispatch({ type: "streamFinal", sessionId: session.sessionId, text: result });
    } else {
      logRecorder("外部文本注入失败", { reason: outcome.reason });
      logRecorder("展示兜底卡片");
      this.dispatch({ type: "insertionFailed", sessionId: session.sessionId, text: result, reason: outcome.reason });
    }
    this.retire(session);
  }

  // ---- failures ---------------------------------------------------------

  /**
   * A failure of the connection (a server error, a lost socket, the wait for
   * the final running out). Once the final is claimed the dictation no longer
   * needs the connection: a server that closes it after sending the final
   * must not fail the finished dictation.
   */
  private async transportFailure(session: Session, message: string): Promise<void> {
    if (session.finalClaimed) return;
    await this.streamFailure(session, message);
  }

  private async streamFailure(session: Session, message: string): Promise<void> {
    if (!this.owns(session) || session.promoted || this.state.phase === "promoted") return;
    await this.terminate(session, "stream_error");
    if (!this.isCurrent(session)) return;
    const text = await this.latestDurableText(session);
    if (!this.isCurrent(session)) return;
    logDiagnostic("warn", "recorder", "展示兜底卡片", { message });
    this.dispatch({
      type: "streamFailed",
      sessionId: session.sessionId,
      message,
      ...(text === undefined ? {} : { text }),
    });
    this.currentSession = null;
  }

  /**
   * The latest transcript the journal holds for the session, once the append
   * in flight has ended. Transcripts journaled after the stop are not on
   * screen (the phase no longer shows them), so the card takes its text
   * from here rather than from the screen.
   */
  private async latestDurableText(session: Session): Promise<string | undefined> {
    await session.transcriptQueue;
    return session.latestDurableTranscript?.text;
  }

  private async durabilityFailure(session: Session, error: unknown, text?: string): Promise<void> {
    if (!this.owns(session)) return;
    await this.terminate(session, "durable_write_failed");
    if (!this.isCurrent(session)) return;
    const offered = text ?? (await this.latestDurableText(session));
    if (!this.isCurrent(session)) return;
    const message = errorText(error);
    logDiagnostic("error", "recorder", "展示兜底卡片", { message });
    this.dispatch({
      type: "streamFailed",
      sessionId: session.sessionId,
      message,
      ...(offered === undefined ? {} : { text: offered }),
    });
    this.currentSession = null;
  }

  /** Ends a session for good, once; only the current session is terminated. */
  private terminate(session: Session, reason: TerminationReason): Promise<void> {
    if (session.terminationPromise) return session.terminationPromise;
    if (!this.isCurrent(session)) return Promise.resolve();
    session.terminationPromise = this.runTermination(session, reason);
    return session.terminationPromise;
  }

  private async runTermination(session: Session, reason: TerminationReason): Promise<void> {
    const { deps } = this;
    const drainToken = {};
    session.recoveryDrainToken = drainToken;
    this.invalidate(session);
    this.clearTimers();
    await ignoreFailure(() => deps.capture.stop());
    if (session.recoveryDrainToken === drainToken) session.recoveryDrainToken = null;
    await ignoreFailure(() => deps.nativeState.setRecordingActive(false));
    if (this.isCurrent(session)) await ignoreFailure(() => deps.stream.close());
    await this.markSessionRecoverable(session, reason);
  }

  private async markSessionRecoverable(session: Session, reason: string): Promise<void> {
    const { deps } = this;
    await ignoreFailure(() => this.recoveryCleanup(session));
    if (session.journalCreated) {
      await ignoreFailure(() => deps.journal.markRecoverable(session.sessionId, reason, this.now()));
    }
    const meeting = deps.meeting;
    if (meeting) {
      const partial = this.state.sessionId === session.sessionId ? (this.state.partialText ?? "") : "";
      await ignoreFailure(() => meeting.markRecoverable(session.sessionId, partial, reason));
    }
  }

  /** Undoes the spool start of a session, once: marks its audio recoverable and frees the spool. */
  private recoveryCleanup(session: Session): Promise<void> {
    if (!session.recoveryCleanup) {
      session.recoveryCleanup = (async () => {
        if (session.recoveryStart) await ignoreFailure(() => session.recoveryStart);
        if (!session.recoveryStartSucceeded) return;
        if (this.recoveryAudioOwner !== null && this.recoveryAudioOwner !== session) return;
        this.releaseRecoveryAudio(session);
        try {
          await this.deps.recoveryAudio.markRecoverable();
        } catch (error) {
          this.recoveryMarkOwed = true;
          throw error;
        }
      })();
    }
    return session.recoveryCleanup;
  }

  // ---- cancel and cleanup -------------------------------------------------

  async cancel(): Promise<void> {
    if (this.state.phase === "idle" || this.state.phase === "fallback") return;
    await this.cleanup();
  }

  /** Ends whatever runs, keeping its journal session as recoverable, and resets. */
  async cleanup(): Promise<void> {
    const { deps } = this;
    this.stopRequestedWhilePreparing = false;
    this.clearTimers();
    const session = this.currentSession;
    if (session) {
      this.clearPromotion(session);
      await this.terminate(session, "app_cleanup");
      this.retire(session);
    } else {
      await ignoreFailure(() => deps.capture.stop());
      await ignoreFailure(() => deps.stream.close());
      await ignoreFailure(() => deps.nativeState.setRecordingActive(false));
    }
    this.dispatch({ type: "reset" });
  }

  /**
   * The overlay's cancel-and-delete: ends the session without a final and
   * asks the journal to delete it for good. Answers the journal status, or
   * null when there was no journal session to delete.
   */
  cancelPermanently(sessionId?: string | null): Promise<DictationJournalStatus | null> {
    const session = this.currentSession && this.isCurrent(this.currentSession) ? this.currentSession : null;
    const given = typeof sessionId === "string" && sessionId !== "" ? sessionId : null;
    const targetId = given ?? (session?.journalCreated ? session.sessionId : null);
    if (given !== null && session !== null && given !== session.sessionId) {
      return Promise.reject(new Error("input_permanent_deletion_session_mismatch"));
    }
    if (this.permanentDeletionPromise) {
      if (targetId !== null && targetId !== this.permanentDeletionSessionId) {
        return Promise.reject(new Error("input_permanent_deletion_session_mismatch"));
      }
      return this.permanentDeletionPromise;
    }
    this.permanentDeletionSessionId = targetId;
    const deletion = this.runPermanentDeletion(session, targetId);
    this.permanentDeletionPromise = deletion;
    const clear = () => {
      if (this.permanentDeletionPromise === deletion) {
        this.permanentDeletionPromise = null;
        this.permanentDeletionSessionId = null;
      }
    };
    deletion.then(clear, clear);
    return deletion;
  }

  private async runPermanentDeletion(
    session: Session | null,
    targetId: string | null,
  ): Promise<DictationJournalStatus | null> {
    const { deps } = this;
    this.stopRequestedWhilePreparing = false;
    this.clearTimers();
    if (session && this.isCurrent(session)) {
      session.recoveryDrainToken = {};
      this.invalidate(session);
    }
    await ignoreFailure(() => deps.capture.stop());
    if (session) session.recoveryDrainToken = null;
    await ignoreFailure(() => deps.stream.close());
    await ignoreFailure(() => deps.nativeState.setRecordingActive(false));

    if (targetId === null) {
      this.forget(session);
      return null;
    }
    const status = await deps.journal.requestPermanentDeletion(targetId, this.now());
    if (
      status?.sessionId !== targetId ||
      status.state !== "deleting" ||
      status.syncState !== "pending" ||
      status.deletionState !== "local_deleted_cloud_pending"
    ) {
      throw new Error("input_permanent_deletion_not_committed");
    }
    // Only the spool's own session may be purged; another session's audio is
    // not this deletion's (and the spool would refuse it).
    if (session?.recoveryStart) await ignoreFailure(() => session.recoveryStart);
    if (this.recoveryAudioSessionId === targetId) await deps.recoveryAudio.purge();
    this.forget(session);
    return status;
  }

  private forget(session: Session | null): void {
    if (session) this.retire(session);
    this.dispatch({ type: "reset" });
  }

  // ---- automatic promotion ----------------------------------------------

  private armPromotionTimers(session: Session): void {
    this.clearPromotionTimers();
    const warningMs = this.deps.promotionWarningMs ?? DEFAULT_PROMOTION_WARNING_MS;
    const thresholdMs = this.deps.promotionThresholdMs ?? DEFAULT_PROMOTION_THRESHOLD_MS;
    this.promotionWarningTimer = setTimeout(() => {
      this.promotionWarningTimer = null;
      void this.warnPromotion(session);
    }, warningMs);
    this.promotionThresholdTimer = setTimeout(() => {
      this.promotionThresholdTimer = null;
      void this.promote(session);
    }, thresholdMs);
  }

  private async warnPromotion(session: Session): Promise<void> {
    if (!this.owns(session) || this.state.phase !== "recording") return;
    this.dispatch({ type: "promotionPending", sessionId: session.sessionId });
    const meeting = this.deps.meeting;
    if (!meeting) return;
    try {
      await meeting.prepare(session.sessionId, this.state.partialText ?? "");
    } catch (error) {
      // The phase may have moved on while the meeting was being prepared.
      if (this.getState().phase === "promotion_pending") await this.durabilityFailure(session, error);
    }
  }

  private async promote(session: Session): Promise<void> {
    if (!this.owns(session) || this.state.phase !== "promotion_pending") return;
    this.dispatch({ type: "promotionStarted", sessionId: session.sessionId });
    try {
      const meeting = this.deps.meeting;
      if (!meeting) throw new Error("meeting_promotion_unavailable");
      const result = await meeting.promote(session.sessionId, Math.max(0, this.now() - session.recordingStartedAt));
      if (!this.owns(session)) return;
      session.promoted = true;
      session.promotionMode = result.mode;
      this.dispatch({ type: "promotionAccepted", sessionId: session.sessionId });
    } catch (error) {
      await this.durabilityFailure(session, error);
    }
  }

  /** The meeting's view of the dictation's text: the latest durable transcript. */
  async drainMeetingSnapshot(sessionId: string): Promise<DurableTranscript> {
    const session = this.requireMeetingSession(sessionId, "meeting_input_session_mismatch");
    await session.transcriptQueue;
    if (!this.owns(session)) throw new Error("meeting_input_session_lost");
    return (
      session.latestDurableTranscript ?? {
        text: this.state.partialText ?? "",
        revision: this.state.transcriptRevision ?? 0,
        durationSec: 0,
      }
    );
  }

  /** Ends the input side of a promoted dictation; each step runs once across retries. */
  finishMeeting(sessionId: string, drain: () => Promise<unknown>): Promise<void> {
    let session: Session;
    try {
      session = this.requireMeetingSession(sessionId, "local_input_session_mismatch");
    } catch (error) {
      return Promise.reject(error);
    }
    if (!session.promoted) return Promise.reject(new Error("local_input_finalization_unavailable"));
    if (!session.meetingFinish) {
      const finish = this.runMeetingFinish(session, drain);
      session.meetingFinish = finish;
      finish.catch(() => {
        if (session.meetingFinish === finish) session.meetingFinish = null;
      });
    }
    return session.meetingFinish;
  }

  /** The same hand-over under its other name. */
  finishLocalMeeting(sessionId: string, drain: () => Promise<unknown>): Promise<void> {
    return this.finishMeeting(sessionId, drain);
  }

  private requireMeetingSession(sessionId: string, mismatch: string): Session {
    const session = this.currentSession;
    if (!session || !this.isCurrent(session) || !session.journalCreated || session.sessionId !== sessionId) {
      throw new Error(mismatch);
    }
    return session;
  }

  private async runMeetingFinish(session: Session, drain: () => Promise<unknown>): Promise<void> {
    const { deps } = this;
    const once = async (step: string, work: () => unknown) => {
      if (session.meetingSteps.has(step)) return;
      await work();
      session.meetingSteps.add(step);
      if (!this.isCurrent(session)) throw new Error("local_input_session_lost");
    };
    try {
      await once("capture", () => deps.capture.stop());
      await once("stream", () => deps.stream.close());
      await once("drain", drain);
      await once("transcripts", () => session.transcriptQueue);
      await once("recoveryAudio", () => deps.recoveryAudio.finalize());
      await once("journal", () => {
        const endedAt = this.now();
        return deps.journal.finalizeSession(
          session.sessionId,
          endedAt,
          Math.max(0, endedAt - session.recordingStartedAt),
        );
      });
      await once("recording", () => deps.nativeState.setRecordingActive(false));
    } catch (error) {
      if (errorText(error) === "local_input_session_lost") throw error;
      await ignoreFailure(() =>
        deps.journal.markRecoverable(session.sessionId, "meeting_finalization_failed", this.now()),
      );
      const meeting = deps.meeting;
      if (meeting) {
        await ignoreFailure(() =>
          meeting.markRecoverable(session.sessionId, this.state.partialText ?? "", "meeting_finalization_failed"),
        );
      }
      this.dispatch({
        type: "localFinalizationFailed",
        sessionId: session.sessionId,
        message: "local_finalization_failed",
      });
      throw error;
    }
    this.retire(session);
    this.dispatch({ type: "reset" });
  }
}
