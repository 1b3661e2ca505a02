// The composition root of the voice runtime: it builds the capture owner,
// the streaming client lease, the journal client with its upload requests,
// the recovery audio spool and the dictation controller, and adapts every
// native command and setting they need, and puts the meeting controller
// beside the dictation (./meeting-wiring). The controllers never reach the
// native side themselves; everything they use is built here.

import {
  CAPTURE_STOPPED_DURING_START,
  CaptureOwner,
  createEarlyJoin,
  createHeldCaptureSinkQueue,
  stopCaptureAndDrain,
  type CaptureDevice,
  type CapturedFrame,
  type EarlyAudioSource,
  type EarlyJoin,
  type HeldCaptureSinkQueue,
} from "../capture";
import {
  DictationController,
  type DictationControllerDeps,
  type DictationState,
  type DictationStateListener,
} from "../dictation";
import {
  RecoveryAudioSpool,
  createTranscriptSyncScheduler,
  withTranscriptSyncRequests,
  type InputJournalClient as JournalClient,
  type JournalDurabilityStatus,
} from "../journal";
import {
  computeLevelBars,
  createLevelMeterState,
  normalizeOverlayWidth,
  overlayWidthPresets,
  resetLevelMeter,
} from "../level-meter";
import {
  composeSystemPrompt,
  type AppPromptRule,
  type ComposedPrompt,
  type PromptPreset,
  type UserStats,
} from "../prompts";
import type {
  MeetingStreamEvent,
  StreamFinalEvent,
  StreamHandlers,
  StreamReadyEvent,
  StreamStartOptions,
  StreamTranscriptEvent,
} from "../stream";
import type { PermanentDeletionIdentity } from "../guards";
import {
  isActiveMeetingStatus,
  MeetingAudioWriter,
  meetingStore,
  systemMeetingClock,
  type MeetingStreamClient,
} from "../meetings";
import {
  destroyEmptyMeetingWindow,
  hideMeetingWindow,
  publishMeetingRuntimeState,
  setVoiceRuntimeState,
  hideOverlay,
  showOverlay,
  type AppContext,
  type ClientRuntimeInfo,
  type InjectResult,
} from "../../shell/native-bridge";
import { buildHistoryRecord } from "./history-record";
import { markVoiceStep } from "./marks";
import {
  createMeetingController,
  currentMeetingState,
  isMeetingRunning,
  type VoiceMeetingPorts,
} from "./meeting-wiring";
import type { StreamStatusCell } from "./stream-status";

export const STREAM_NOT_INITIALIZED = "Murla 流式 API 未初始化";
export const FRAME_SEQUENCE_MISSING = "Murla 音频帧缺少序列号";
/** Level updates of the overlay are at least this far apart. */
export const LEVEL_UPDATE_INTERVAL_MS = 33;
/** The longest a dictation's stop waits for microphone audio that is late. */
export const CAPTURE_CATCH_UP_MAX_MS = 1500;
/** A stream client without the meeting messages cannot carry a meeting. */
export const MEETING_PROTOCOL_UNSUPPORTED = "meeting_protocol_unsupported";

/**
 * What the runtime needs of a streaming client (the real `StreamClient`
 * fits). The meeting messages are needed only when a meeting runs.
 */
export interface VoiceStreamClient {
  connect(handlers: StreamHandlers): Promise<unknown>;
  start(sessionId: string, options: StreamStartOptions): void;
  sendAudio(sequence: number, pcm: ArrayBuffer): void;
  stop(sessionId: string): void;
  close(): void;
  startRecoveredMeeting?(meetingId: string, segmentIndex: number, startOffsetMs: number, firstFrameSeq: number): void;
  reconnectMeeting?(meetingId: string, lastAckedFrameSeq: number, nextSegmentIndex: number): void;
  pauseMeeting?(meetingId: string): void;
  stopMeeting?(meetingId: string): void;
  promoteToMeeting?(inputSessionId: string, meetingId: string, elapsedMs: number): void;
}

/** Everything the runtime takes from outside: native commands, settings, factories. */
export interface VoiceRuntimePorts {
  readonly getActiveAppContext: () => Promise<AppContext | null>;
  readonly ensureMicrophonePermission: () => Promise<{ readonly microphone: string }>;
  readonly getClientRuntimeInfo: () => Promise<ClientRuntimeInfo>;
  readonly pasteText: (text: string, target: AppContext | null) => Promise<InjectResult>;
  readonly copyText: (text: string) => Promise<unknown>;
  readonly setRecordingActive: (active: boolean) => Promise<unknown>;
  readonly historyAdd: (record: object) => Promise<unknown>;
  readonly emitHistoryUpdated: () => Promise<unknown>;
  readonly updateOverlay: (data: object) => void;
  readonly getSetting: (key: string, fallback: string | boolean) => Promise<unknown>;
  readonly loadPromptPresets: () => Promise<PromptPreset[]>;
  readonly getActivePresetId: () => Promise<string>;
  readonly loadAppPromptRules: () => Promise<AppPromptRule[]>;
  readonly loadUserStats: () => Promise<UserStats>;
  readonly loadAutoAppliedHotwords: () => Promise<string[]>;
  readonly applyTextReplacements: (text: string) => Promise<string>;
  readonly currentBackendBaseUrl: () => string;
  readonly createStreamClient: (baseUrl: string) => VoiceStreamClient;
  readonly createJournalClient: () => JournalClient;
  /** The native transcript upload of one session, and the pending remote deletions. */
  readonly syncTranscriptSession: (baseUrl: string, sessionId: string) => Promise<JournalDurabilityStatus>;
  readonly syncPendingTranscriptDeletions: (baseUrl: string) => Promise<JournalDurabilityStatus[]>;
  /** Sessions, finished ones included, whose events are not all acknowledged yet. */
  readonly listPendingTranscriptUploads: () => Promise<string[]>;
  /** The microphone capture; the real one when absent. */
  readonly captureDevice?: CaptureDevice;
  /** The native capture from the tap on, joined ahead of the page's capture; none when absent. */
  readonly earlyAudio?: EarlyAudioSource;
  /** The tone that says the microphone listens ("readySoundEnabled"); none when absent. */
  readonly playReadySound?: () => unknown;
  readonly streamStatus: StreamStatusCell;
  readonly now: () => number;
  readonly randomId: () => string;
  /** Overrides of the controller's own options (time-outs, clock), for tests. */
  readonly controllerOptions?: Partial<
    Pick<
      DictationControllerDeps,
      | "processingTimeoutMs"
      | "clock"
      | "createSessionId"
      | "createEventId"
      | "automaticPromotionEnabled"
      | "promotionWarningMs"
      | "promotionThresholdMs"
    >
  >;
  /** The meeting side's commands, store and clock; the real ones for what is absent. */
  readonly meeting?: Partial<VoiceMeetingPorts>;
}

export interface VoiceRuntime {
  getState(): DictationState;
  setStateListener(listener: DictationStateListener | null): void;
  toggle(): Promise<void>;
  stop(): Promise<void>;
  cancel(): Promise<void>;
  resolvePermanentDeletionIdentity(
    meetingId?: string | null,
    inputSessionId?: string | null,
  ): PermanentDeletionIdentity | null;
  cancelPermanently(meetingId?: string | null, inputSessionId?: string | null): Promise<unknown>;
  cleanup(): Promise<void>;
  startTranscriptSyncRecovery(): Promise<void>;
  isMeetingActive(): boolean;
  stopMeeting(): Promise<void>;
  pauseMeeting(): Promise<void>;
  continueMeeting(): Promise<void>;
  startRecoveredMeeting(meetingId: string, segmentIndex: number, startOffsetMs: number): Promise<void>;
  toggleMeetingAudio(): Promise<void>;
}

/** Plays the ready sound; its failure, also a rejected promise, is only logged. */
function playReadySoundSafely(play: (() => unknown) | undefined): void {
  const log = (error: unknown) => console.warn("[voice-runtime] ready sound failed:", error);
  try {
    const result = play?.();
    if (result instanceof Promise) result.catch(log);
  } catch (error) {
    log(error);
  }
}

function nonEmpty(value: string | null | undefined): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

/** The meeting's view of a stream client; a missing meeting message fails as unsupported. */
function asMeetingClient(client: VoiceStreamClient): MeetingStreamClient {
  const require = <K extends keyof VoiceStreamClient>(name: K): NonNullable<VoiceStreamClient[K]> => {
    const method = client[name];
    if (typeof method !== "function") throw new Error(MEETING_PROTOCOL_UNSUPPORTED);
    return method.bind(client) as NonNullable<VoiceStreamClient[K]>;
  };
  return {
    connect: (handlers) => client.connect(handlers) as Promise<StreamReadyEvent>,
    startRecoveredMeeting: (...args) => require("startRecoveredMeeting")(...args),
    reconnectMeeting: (...args) => require("reconnectMeeting")(...args),
    pauseMeeting: (meetingId) => require("pauseMeeting")(meetingId),
    stopMeeting: (meetingId) => require("stopMeeting")(meetingId),
    promoteToMeeting: (...args) => require("promoteToMeeting")(...args),
    sendAudio: (sequence, pcm) => client.sendAudio(sequence, pcm as ArrayBuffer),
    close: () => client.close(),
  };
}

/** Runs every step, then fails with the first failure, if any. */
async function allThenFirstFailure(steps: readonly (() => Promise<unknown>)[]): Promise<void> {
  let failure: { error: unknown } | null = null;
  for (const step of steps) {
    try {
      await step();
    } catch (error) {
      failure ??= { error };
    }
  }
  if (failure !== null) throw failure.error;
}

export function createVoiceRuntime(ports: VoiceRuntimePorts): VoiceRuntime {
  // 1. The level meter state and the capture owner.
  const levelMeter = createLevelMeterState();
  const captureOwner = new CaptureOwner(ports.captureDevice ? { device: ports.captureDevice } : {});

  // 2. The journal client, the transcript upload scheduler, and the recovery
  // audio spool on the plain client so that audio chunks never ask for an
  // upload.
  const journalClient = ports.createJournalClient();
  // The controller numbers each session's spooled frames from 1 itself.
  const recoveryAudio = RecoveryAudioSpool(journalClient);
  const transcriptSync = createTranscriptSyncScheduler({
    bridge: { syncSession: ports.syncTranscriptSession, syncDeletions: ports.syncPendingTranscriptDeletions },
    baseUrl: () => ports.currentBackendBaseUrl(),
    // The recoverable sessions first (listing them also sweeps interrupted
    // ones into that state), then finished sessions whose upload did not get
    // through before the process ended: nothing else would ask for them again.
    async listRecoverableSessions() {
      const recoverable = (await journalClient.listRecoverable()).map((status) => status.sessionId);
      const pending = await ports.listPendingTranscriptUploads().catch(() => [] as string[]);
      return [...new Set([...recoverable, ...pending])];
    },
    readStatus: (sessionId) => journalClient.getStatus(sessionId),
  });
  const syncing = withTranscriptSyncRequests(journalClient, (sessionId) => transcriptSync.request(sessionId));
  const journal: DictationControllerDeps["journal"] = {
    createSession: (input) => syncing.createSession(input),
    appendEvent: (input) => syncing.appendEvent(input),
    finalizeSession: (sessionId, endedAt, activeElapsedMs) =>
      syncing.finalizeSession(sessionId, endedAt, activeElapsedMs),
    markRecoverable: (sessionId, reasonCode, updatedAt) => syncing.markRecoverable(sessionId, reasonCode, updatedAt),
    requestPermanentDeletion: async (sessionId, updatedAt) => ({
      ...(await syncing.requestPermanentDeletion(sessionId, updatedAt)),
    }),
  };

  // Runtime-scoped values of the current dictation and meeting.
  let client: VoiceStreamClient | null = null;
  let clientMeetingView: MeetingStreamClient | null = null;
  let readyEvent: StreamReadyEvent | null = null;
  // While on, the stream's transcript and disconnect events go to the meeting.
  let meetingRouting = false;
  let composedPrompt: ComposedPrompt | null = null;
  // The microphone of the current dictation: opened at the tap, its frames
  // held until the controller's sink takes them.
  interface OpenCapture {
    readonly queue: HeldCaptureSinkQueue;
    started: Promise<void>;
    closed: boolean;
    /** The join of the early audio; none for a chosen microphone, which the early capture did not record. */
    early: EarlyJoin | null;
  }
  let openCapture: OpenCapture | null = null;
  let captureStartedAt = 0;
  let lastLevelUpdateAt = Number.NEGATIVE_INFINITY;
  const frameSequence = new WeakMap<ArrayBuffer, number>();

  const closeStream = (): void => {
    const current = client;
    client = null;
    clientMeetingView = null;
    readyEvent = null;
    meetingRouting = false;
    try {
      current?.close();
    } finally {
      ports.streamStatus.set("disconnected");
    }
  };

  const toDictationFinal = (event: StreamFinalEvent) => ({
    text: event.text,
    asrText: event.asrText,
    polishedText: event.polishedText,
    durationSec: event.durationSec,
    asrMs: event.timings.asrMs,
    polishMs: event.timings.polishMs,
    asrProvider: event.engine.asr,
    asrModel: event.engine.model,
  });

  /**
   * Opens the microphone for the next dictation (once: while one is open it
   * is answered). Its frames are held until the controller's sink is
   * attached; the first one plays the ready sound when it is switched on.
   */
  const openMicrophone = (): OpenCapture => {
    if (openCapture !== null) return openCapture;
    const queue = createHeldCaptureSinkQueue(() => {
      if (openCapture?.queue === queue) captureOwner.stop();
    });
    const current: OpenCapture = { queue, started: Promise.resolve(), closed: false, early: null };
    openCapture = current;
    markVoiceStep("capture-open");
    current.started = (async () => {
      const [deviceId, width, readySound] = await Promise.all([
        ports.getSetting("selectedMic", ""),
        ports.getSetting("overlayWidth", "short"),
        ports.getSetting("readySoundEnabled", true),
      ]);
      // Stopped while the settings were read: nothing is opened.
      if (current.closed) throw new Error(CAPTURE_STOPPED_DURING_START);
      const barCount = overlayWidthPresets[normalizeOverlayWidth(width)].barCount;
      resetLevelMeter(levelMeter, barCount);
      captureStartedAt = ports.now();
      lastLevelUpdateAt = Number.NEGATIVE_INFINITY;
      let heard = false;
      const chosen = typeof deviceId === "string" && deviceId !== "" ? deviceId : undefined;
      const early = ports.earlyAudio;
      // The early capture recorded the default microphone: its audio fits
      // only a capture of that one.
      if (early !== undefined && chosen !== undefined) void early.drop().catch(() => undefined);
      const through =
        early !== undefined && chosen === undefined
          ? (consumer: (pcm: ArrayBuffer) => void) => {
              current.early = createEarlyJoin(early, consumer);
              return current.early.consumer;
            }
          : undefined;
      await captureOwner.start(
        chosen,
        {
          accept(frame: CapturedFrame) {
            frameSequence.set(frame.pcm, frame.seq);
            if (!heard) {
              heard = true;
              markVoiceStep("capture-running");
              // Only now does the microphone really deliver: the user may speak.
              if (readySound !== false) playReadySoundSafely(ports.playReadySound);
            }
            const now = ports.now();
            if (now - lastLevelUpdateAt >= LEVEL_UPDATE_INTERVAL_MS) {
              lastLevelUpdateAt = now;
              const bars = computeLevelBars(
                new Int16Array(frame.pcm, 0, Math.floor(frame.pcm.byteLength / 2)),
                levelMeter,
                { barCount },
              );
              ports.updateOverlay({ bars, elapsedSec: Math.max(0, (now - captureStartedAt) / 1000) });
            }
            queue.accept(frame);
          },
        },
        through,
      );
    })();
    // A failed open is answered by `start`, or by nobody when the session
    // ended before it needed the audio. The early capture is not wanted then.
    current.started.catch(() => void ports.earlyAudio?.drop().catch(() => undefined));
    return current;
  };

  const deps: DictationControllerDeps<AppContext> = {
    targetContext: { capture: () => ports.getActiveAppContext() },
    permissions: { read: () => ports.ensureMicrophonePermission() },
    capture: {
      open: () => void openMicrophone(),
      async start(sink) {
        const current = openCapture ?? openMicrophone();
        current.queue.attach((frame) => sink.accept(frame));
        try {
          await current.started;
        } catch (error) {
          if (openCapture === current) openCapture = null;
          throw error;
        }
      },
      catchUp: () => captureOwner.catchUp(CAPTURE_CATCH_UP_MAX_MS),
      async stop() {
        const current = openCapture;
        if (current === null) return;
        current.closed = true;
        try {
          // The early audio and the blocks held for it go first; without a
          // join (the open did not get that far) the early capture is dropped.
          if (current.early !== null) await current.early.finish();
          else await ports.earlyAudio?.drop().catch(() => undefined);
          await stopCaptureAndDrain(current.queue, () => captureOwner.stop());
          markVoiceStep("capture-stopped");
        } finally {
          if (openCapture === current) openCapture = null;
        }
      },
    },
    stream: {
      async connect(handlers) {
        if (client !== null) closeStream();
        const current = ports.createStreamClient(ports.currentBackendBaseUrl());
        client = current;
        ports.streamStatus.set("connecting");
        const lost = (message: string) => {
          if (meetingRouting) void meeting.handleSocketDisconnect(message).catch(() => undefined);
          else handlers.onError(message);
        };
        try {
          const ready = await current.connect({
            onTranscript: (event: StreamTranscriptEvent) => {
              if (!meetingRouting) handlers.onTranscript(event);
              else
                void meeting.handleLegacyTranscript({
                  text: event.text,
                  revision: event.revision,
                  durationSec: event.durationSec,
                });
            },
            onFinal: (event: StreamFinalEvent) => {
              markVoiceStep("final-received");
              if (!meetingRouting) handlers.onFinal(toDictationFinal(event));
            },
            onDisconnect: lost,
            onError: (message: string) => {
              ports.streamStatus.set("error");
              lost(message);
            },
            onMeetingEvent: (event: MeetingStreamEvent) => meeting.handleStreamEvent(event),
          });
          if (client === current) {
            readyEvent = ready as StreamReadyEvent;
            ports.streamStatus.set("connected");
          }
          return ready;
        } catch (error) {
          if (client === current) ports.streamStatus.set("error");
          throw error;
        }
      },
      async start(sessionId, target) {
        const current = client;
        if (current === null) throw new Error(STREAM_NOT_INITIALIZED);
        const [clientMeta, presets, activePresetId, aiEnabled, appRules, userStats, hotwords, language] =
          await Promise.all([
            ports.getClientRuntimeInfo(),
            ports.loadPromptPresets(),
            ports.getActivePresetId(),
            ports.getSetting("aiEnabled", true),
            ports.loadAppPromptRules(),
            ports.loadUserStats(),
            ports.loadAutoAppliedHotwords(),
            ports.getSetting("server.language", "auto"),
          ]);
        composedPrompt = composeSystemPrompt({ appContext: target, presets, activePresetId, appRules, userStats });
        const ai = aiEnabled !== false;
        current.start(sessionId, {
          language: language === "auto" ? undefined : language,
          hotwords,
          systemPrompt: ai ? composedPrompt.systemPrompt : undefined,
          disableAi: !ai,
          streamProtocol: "sequenced-pcm-v1",
          clientMeta,
          appContext: target ? { applicationName: target.applicationName, appId: target.applicationId } : undefined,
        });
      },
      sendAudio(pcm) {
        const current = client;
        if (current === null) throw new Error(STREAM_NOT_INITIALIZED);
        const sequence = frameSequence.get(pcm);
        if (sequence === undefined) throw new Error(FRAME_SEQUENCE_MISSING);
        current.sendAudio(sequence, pcm);
      },
      stop(sessionId) {
        client?.stop(sessionId);
        markVoiceStep("stream-stop-sent");
      },
      close() {
        try {
          closeStream();
        } finally {
          // The dictation is over (its text inserted or offered): nobody
          // waits on the page now, the stopped microphone is released.
          captureOwner.releaseDevice();
        }
      },
    },
    journal: {
      ...journal,
      async appendEvent(input) {
        const appended = await journal.appendEvent(input);
        if (input.eventType === "asr_final") markVoiceStep("asr-final-journaled");
        return appended;
      },
      async finalizeSession(sessionId, endedAt, activeElapsedMs) {
        await journal.finalizeSession(sessionId, endedAt, activeElapsedMs);
        markVoiceStep("journal-finalized");
      },
    },
    recoveryAudio: {
      start: (sessionId, sampleRate) => recoveryAudio.start(sessionId, sampleRate),
      accept: (frame) => recoveryAudio.accept(frame),
      async finalize() {
        await recoveryAudio.finalize();
        markVoiceStep("audio-finalized");
      },
      markRecoverable: () => recoveryAudio.markRecoverable(),
      purge: () => recoveryAudio.purge(),
    },
    paste: {
      async insert(text, target) {
        markVoiceStep("paste-called");
        const result = await ports.pasteText(text, target);
        markVoiceStep("paste-answered");
        return {
          ok: result.ok,
          reason: result.reason,
          copied: result.strategy === "clipboard" && result.reason !== "clipboard_write_failed",
        };
      },
      copy: (text) => ports.copyText(text),
    },
    nativeState: {
      setRecordingActive: (active) => {
        if (!active) markVoiceStep("stop-begun");
        return ports.setRecordingActive(active);
      },
    },
    history: {
      async add(final, target) {
        const autoAppliedHotwords = await ports.loadAutoAppliedHotwords().catch(() => [] as string[]);
        const record = buildHistoryRecord({
          final,
          target,
          prompt: composedPrompt,
          autoAppliedHotwords,
          id: ports.randomId(),
          now: ports.now(),
        });
        await ports.historyAdd(record);
        markVoiceStep("history-added");
        // The other windows' refresh waits for nobody: the insertion goes ahead.
        ports.emitHistoryUpdated().catch((error: unknown) => console.warn("[voice-runtime] history-updated:", error));
      },
    },
    transformFinalText: (text) => ports.applyTextReplacements(text),
    meeting: {
      prepare: (inputSessionId, draftText) => meeting.prepare(inputSessionId, draftText),
      promote: (inputSessionId, elapsedMs) => meeting.promote(inputSessionId, elapsedMs),
      markRecoverable: (inputSessionId, text, reason) => meeting.markRecoverable(inputSessionId, text, reason),
    },
    // A meeting is only ever continued from the store in this product.
    automaticPromotionEnabled: false,
    ...ports.controllerOptions,
  };

  // 3. The meeting controller, right before the dictation controller.
  const meetingPorts: VoiceMeetingPorts = {
    setVoiceRuntimeState,
    publishMeetingRuntimeState,
    showOverlay,
    hideOverlay,
    hideMeetingWindow,
    destroyEmptyMeetingWindow,
    store: meetingStore,
    createAudioWriter: () => new MeetingAudioWriter(),
    clock: systemMeetingClock,
    ...ports.meeting,
  };
  let dictation: DictationController<AppContext> | null = null;
  // The clients made for the meeting controller, by the view it was handed.
  const reconnectClients = new WeakMap<MeetingStreamClient, VoiceStreamClient>();
  const meetingSide = createMeetingController({
    ports: meetingPorts,
    captureOwner,
    stream: {
      current: () => {
        if (client === null) return null;
        clientMeetingView ??= asMeetingClient(client);
        return clientMeetingView;
      },
      install(next) {
        if (clientMeetingView !== next) {
          const raw = reconnectClients.get(next);
          if (raw === undefined) throw new Error(STREAM_NOT_INITIALIZED);
          if (client !== null) closeStream();
          client = raw;
          clientMeetingView = next;
        }
        meetingRouting = true;
        ports.streamStatus.set("connected");
      },
      createClient: () => {
        const raw = ports.createStreamClient(ports.currentBackendBaseUrl());
        const view = asMeetingClient(raw);
        reconnectClients.set(view, raw);
        return view;
      },
      close: closeStream,
      setMeetingRouting: (on) => {
        meetingRouting = on;
      },
      supportsPromotion: () =>
        readyEvent?.capabilities?.meetingPromotionV1 === true && readyEvent.capabilities.sequencedAudioV1 === true,
    },
    journal: {
      appendEvent: (input) => syncing.appendEvent(input),
      markRecoverable: (sessionId, reasonCode, updatedAt) => syncing.markRecoverable(sessionId, reasonCode, updatedAt),
    },
    journalClient,
    dictation: () => dictation,
    stopCapture: () => (openCapture !== null ? deps.capture.stop() : Promise.resolve(captureOwner.stop())),
    finalizeJournalSession: (sessionId, endedAt, activeElapsedMs) =>
      syncing.finalizeSession(sessionId, endedAt, activeElapsedMs),
    setRecordingActive: (active) => ports.setRecordingActive(active),
    updateOverlay: (data) => ports.updateOverlay(data),
    now: () => ports.now(),
  });
  const meeting = meetingSide.controller;

  // 4. The dictation controller.
  const dictationController = new DictationController(deps);
  dictation = dictationController;
  const meetingActive = () => isMeetingRunning(meeting, dictationController.getState().phase);

  return {
    getState: () => dictationController.getState(),
    setStateListener: (listener) => dictationController.setStateListener(listener),
    toggle: () => {
      // The native side records from every tap that finds no recording; a
      // tap that starts no dictation (a meeting, a dictation past its
      // recording) does not want that audio.
      const phase = dictationController.getState().phase;
      if (meetingActive() || !["idle", "fallback", "preparing"].includes(phase))
        void ports.earlyAudio?.drop().catch(() => undefined);
      return meetingActive() ? meeting.stop() : dictationController.toggle();
    },
    stop: () => (meetingActive() ? meeting.stop() : dictationController.stop()),
    cancel: () => dictationController.cancel(),
    resolvePermanentDeletionIdentity(meetingId, inputSessionId) {
      const meetingFilter = nonEmpty(meetingId);
      const input = nonEmpty(inputSessionId);
      if (meetingFilter === undefined && input === undefined) return null;
      const ofMeeting = meeting.getPermanentDeletionIdentity({
        meetingId: meetingFilter ?? null,
        inputSessionId: input ?? null,
      });
      if (ofMeeting) return ofMeeting;
      if (input === undefined) return null;
      const own = dictationController.getPersistedSessionId() ?? dictationController.getPermanentDeletionSessionId();
      return own !== null && own === input ? { inputSessionId: input } : null;
    },
    cancelPermanently(meetingId, inputSessionId) {
      const input = nonEmpty(inputSessionId);
      const meetingIdGiven = nonEmpty(meetingId);
      if (input !== undefined) {
        const persisted = dictationController.getPersistedSessionId();
        const deleting = dictationController.getPermanentDeletionSessionId();
        const ofMeeting = meeting.getPermanentDeletionIdentity({
          meetingId: meetingIdGiven ?? null,
          inputSessionId: input,
        });
        const mismatch =
          persisted !== null ? persisted !== input : deleting !== input && ofMeeting?.inputSessionId !== input;
        if (mismatch) return Promise.reject(new Error("input_permanent_deletion_session_mismatch"));
      }
      const state = currentMeetingState(meeting);
      if (meetingIdGiven !== undefined && state?.meetingId !== meetingIdGiven) {
        // The window clean-up of a meeting cancelled earlier: its input
        // session was deleted then and must not be asked for again.
        if (meeting.getPermanentDeletionIdentity({ meetingId: meetingIdGiven }) === null) {
          return Promise.reject(new Error("meeting_permanent_cancel_identity_mismatch"));
        }
        return meeting.cancelPermanently(meetingIdGiven, () =>
          Promise.reject(new Error("meeting_cleanup_must_not_repeat_input_deletion")),
        );
      }
      const phase = dictationController.getState().phase;
      const promoting =
        state?.status === "promoting" &&
        (phase === "promotion_pending" || phase === "promotion_in_flight" || phase === "promoted");
      if (state !== null && (isActiveMeetingStatus(state.status) || promoting || meetingIdGiven !== undefined)) {
        return meeting.cancelPermanently(state.meetingId, async (sessionId) => {
          const status = await dictationController.cancelPermanently(sessionId);
          if (status === null) throw new Error("input_permanent_deletion_status_missing");
          return status;
        });
      }
      return dictationController.cancelPermanently(input ?? null);
    },
    async cleanup() {
      transcriptSync.dispose();
      await allThenFirstFailure([() => meeting.dispose(), () => dictationController.cleanup()]);
    },
    startTranscriptSyncRecovery: () => transcriptSync.startRecovery(),
    isMeetingActive: meetingActive,
    stopMeeting: () => meeting.stop(),
    pauseMeeting: () => meeting.pause(),
    continueMeeting: () => meeting.continueRecording(),
    startRecoveredMeeting: (meetingId, segmentIndex, startOffsetMs) =>
      meeting.startRecoveredMeeting(meetingId, segmentIndex, startOffsetMs),
    toggleMeetingAudio: () => meeting.toggleAudioCapture(),
  };
}
