// What the dictation controller needs from the rest of the voice runtime. The
// runtime (createVoiceRuntime) builds every one of these objects and hands
// them over; the controller never reaches the native side by itself. The
// shapes are structural and minimal so the real capture owner, stream client
// adapter, journal client and spool fit them as they are.

/** One block of captured audio: 16 kHz mono signed 16-bit little-endian PCM. */
export interface CapturedFrame {
  readonly seq: number;
  readonly pcm: ArrayBuffer;
  readonly byteLength: number;
}

/**
 * The consumer the controller gives to the capture. Each frame is handled to
 * the end before the next one (the runtime puts a capture sink queue around
 * it); `false` refuses the frame and ends this capture's sink.
 */
export interface DictationCaptureSink {
  accept(frame: CapturedFrame): Promise<boolean>;
}

export interface DictationCapture {
  /**
   * Opens the microphone at once, before the session is ready for audio: the
   * frames captured until `start` are kept and handed to its sink first, in
   * order, so that nothing said from the tap on is lost while the journal
   * and the stream are being prepared. A failure to open shows at `start`.
   */
  open?(): void;
  start(sink: DictationCaptureSink): Promise<void>;
  /**
   * Before a stop: waits a short while at most, until the audio of what was
   * said up to now has arrived (a starved machine delivers it late). Never
   * rejects.
   */
  catchUp?(): Promise<void>;
  /** Returns when the frames already queued have passed the sink. */
  stop(): Promise<void>;
}

/** A transcript revision of the running dictation, as the stream delivers it. */
export interface DictationTranscript {
  readonly text: string;
  readonly revision: number;
  readonly durationSec: number;
  readonly isFinal?: boolean;
}

/** The final result of a dictation, as the runtime's stream adapter delivers it. */
export interface DictationFinal {
  /** The polished text when there is one, else the recognised text. */
  readonly text: string;
  readonly asrText: string;
  readonly polishedText: string;
  readonly durationSec: number;
  readonly asrMs: number;
  readonly polishMs: number;
  readonly asrProvider: string;
  readonly asrModel: string;
}

export interface DictationStreamHandlers {
  onTranscript(transcript: DictationTranscript): void;
  onFinal(final: DictationFinal): void;
  /** A server error, a lost connection or a stream that ended without a result. */
  onError(message: string): void;
}

export interface DictationStream<Target = unknown> {
  connect(handlers: DictationStreamHandlers): Promise<unknown>;
  /** `target`: what the dictation's start captured (null when it could not be read). */
  start(sessionId: string, target: Target | null): Promise<void> | void;
  sendAudio(pcm: ArrayBuffer): Promise<void> | void;
  stop(sessionId: string): Promise<void> | void;
  close(): Promise<void> | void;
}

/** A journal event of one input session. */
export interface DictationJournalEvent {
  readonly sessionId: string;
  readonly eventId: string;
  readonly eventType: string;
  readonly revision: number;
  readonly text: string;
  readonly createdAt: number;
  readonly endOffsetMs?: number;
}

/** The journal's status of one input session; the controller reads these four fields. */
export interface DictationJournalStatus {
  readonly sessionId: string;
  readonly state: string;
  readonly syncState: string;
  readonly deletionState: string;
  readonly [field: string]: unknown;
}

export interface DictationJournal {
  createSession(input: { sessionId: string; startedAt: number }): Promise<unknown>;
  appendEvent(input: DictationJournalEvent): Promise<unknown>;
  finalizeSession(sessionId: string, endedAt: number, activeElapsedMs: number): Promise<unknown>;
  markRecoverable(sessionId: string, reasonCode: string, updatedAt: number): Promise<unknown>;
  requestPermanentDeletion(sessionId: string, updatedAt: number): Promise<DictationJournalStatus>;
}

/** The recovery audio spool: every frame is stored here before it is sent. */
export interface DictationRecoveryAudio {
  start(sessionId: string, sampleRate: number): Promise<void>;
  accept(frame: CapturedFrame): Promise<void>;
  finalize(): Promise<void>;
  markRecoverable(): Promise<void>;
  purge(): Promise<void>;
}

/** What one insertion did. `copied`: the text is already on the clipboard. */
export interface DictationPasteResult {
  readonly ok: boolean;
  readonly reason?: string | null;
  readonly copied?: boolean;
}

export interface DictationPaste<Target = unknown> {
  /** Inserts into the target the dictation's start captured. */
  insert(text: string, target: Target | null): Promise<DictationPasteResult>;
  copy(text: string): Promise<unknown>;
}

/** Only the microphone entry is read; it must be "granted". */
export interface DictationPermissionSnapshot {
  readonly microphone: string;
}

/** The final handed to the history: the stream's fields, `text` after the replacements. */
export type DictationHistoryFinal = DictationFinal;

export interface DictationMeetingPromotion {
  readonly mode: "online" | "local";
  readonly reasonCode?: string;
}

/** The meeting controller's side of a promotion; absent when the runtime has none. */
export interface DictationMeeting {
  prepare(inputSessionId: string, draftText: string): Promise<unknown>;
  promote(inputSessionId: string, elapsedMs: number): Promise<DictationMeetingPromotion>;
  markRecoverable(inputSessionId: string, text: string, reason: string): Promise<unknown>;
}

/**
 * `Target` is what the runtime reads of the application the user was typing
 * in when the dictation started; the controller keeps it in the dictation's
 * session and hands it to the stream's start, the history and the insertion.
 */
export interface DictationControllerDeps<Target = unknown> {
  readonly targetContext: { capture(): Promise<Target | null> };
  readonly permissions: { read(): Promise<DictationPermissionSnapshot> };
  readonly capture: DictationCapture;
  readonly stream: DictationStream<Target>;
  readonly journal: DictationJournal;
  readonly recoveryAudio: DictationRecoveryAudio;
  readonly paste: DictationPaste<Target>;
  readonly nativeState: { setRecordingActive(active: boolean): Promise<unknown> };
  readonly history: { add(final: DictationHistoryFinal, target: Target | null): Promise<unknown> };
  /** The text replacements applied to the final text. */
  readonly transformFinalText: (text: string) => string | Promise<string>;
  readonly meeting?: DictationMeeting;

  /** Long dictations turn into meetings; off in this system. */
  readonly automaticPromotionEnabled?: boolean;
  /** How long a stopped dictation waits for its final; 45000 when absent. */
  readonly processingTimeoutMs?: number;
  readonly promotionWarningMs?: number;
  readonly promotionThresholdMs?: number;
  /** Current time in milliseconds. */
  readonly clock?: () => number;
  readonly createSessionId?: () => string;
  readonly createEventId?: () => string;
}
