// The runtime host of the overlay window: it owns the window's one voice
// runtime, polls the pending trigger, maps every dictation state to the
// overlay and to the native runtime state, listens to the native and
// cross-window events, and rebuilds the runtime when the backend changes.

import type { DictationState } from "../dictation";
import {
  createPermanentDeletionCoordinator,
  requestOrRetryPermanentDeletion,
  runVoiceTriggerWake,
  type PermanentDeletionCoordinator,
} from "../guards";
import type { MeetingDetail } from "../meetings";
import type { MeetingControlMessage, OverlayCancelRequest } from "../../shell/native-bridge";
import { overlayErrorMessage } from "./error-message";
import { DEFAULT_OVERLAY_LOOK, normalizeOverlayLook, overlayLookFields, type OverlayLook } from "./look";
import { markVoiceStep } from "./marks";
import type { VoiceRuntime } from "./runtime";

export const TRIGGER_POLL_INTERVAL_MS = 120;
export const ERROR_HIDE_DELAY_MS = 4000;
export const FINAL_HIDE_DELAY_MS = 900;
export const PROMOTION_WARNING = "长时间录音将在 10 秒后进入会议模式";
export const DELETION_DONE_CLEANUP_PENDING = "内容已永久删除；界面清理尚未完成，请再次尝试关闭";
export const DELETION_INCOMPLETE = "永久删除尚未全部完成，请重试；系统不会将其标记为已彻底删除";
export const MEETING_RECONNECT_REFUSED = "会议录音期间不能切换语音服务";
export const MEETING_CONTINUE_FAILED = "无法继续会议录音，请检查麦克风和网络后重试";
export const MEETING_AUDIO_FAILED = "无法保存本地录音，会议文字仍会继续保存";

type Unsubscribe = () => void;

export interface VoiceHostPorts {
  readonly createRuntime: () => VoiceRuntime;
  readonly initBackendBaseUrl: () => Promise<unknown>;
  readonly takePendingVoiceTrigger: () => Promise<unknown>;
  readonly ackVoiceTriggerWake: () => Promise<unknown>;
  readonly setVoiceRuntimeState: (state: string) => Promise<unknown>;
  /** Queued merge into the overlay state; failures are the wrapper's to log. */
  readonly updateOverlay: (data: object) => void;
  readonly updateOverlayStrict: (data: object) => Promise<unknown>;
  readonly showOverlay: () => Promise<unknown>;
  readonly hideOverlay: () => Promise<unknown>;
  readonly hideOverlayStrict: () => Promise<unknown>;
  readonly getSetting: (key: string, fallback: string | boolean) => Promise<unknown>;
  readonly onPTTToggle: (handler: () => void) => Unsubscribe;
  readonly onOverlayCancel: (handler: (request: OverlayCancelRequest) => void) => Unsubscribe;
  readonly onOverlayComplete: (handler: () => void) => Unsubscribe;
  readonly onRecorderSettingsRefresh: (handler: () => void) => Unsubscribe;
  readonly onRecorderOverlayRefresh: (handler: () => void) => Unsubscribe;
  readonly onRecorderReconnect: (handler: () => void) => Unsubscribe;
  /** The meeting window's and meetings page's controls; not listened to when absent. */
  readonly onMeetingControl?: (handler: (message: MeetingControlMessage) => void) => Unsubscribe;
  /** The tray's stop of the running meeting; not listened to when absent. */
  readonly onMeetingControlStop?: (handler: () => void) => Unsubscribe;
  /** Reads a stored meeting, for continuing it as a new segment. */
  readonly getMeeting?: (meetingId: string) => Promise<MeetingDetail | null>;
}

export interface VoiceHost {
  start(): Promise<void>;
  stop(): void;
  /** The runtime the listeners and the poll act on now. */
  runtime(): VoiceRuntime | null;
  pollVoiceTrigger(): Promise<void>;
  reconnectVoiceRuntime(): Promise<void>;
  reloadOverlayLook(): Promise<void>;
  readonly coordinator: PermanentDeletionCoordinator;
}

/** "meeting-recording", "input-recording" or "idle" for a dictation phase. */
export function nativeRuntimeStateFor(phase: DictationState["phase"]): string {
  if (phase === "promoted") return "meeting-recording";
  if (phase === "recording" || phase === "promotion_pending") return "input-recording";
  return "idle";
}

const LIVE_PHASES: readonly DictationState["phase"][] = ["preparing", "recording", "promotion_pending", "processing"];

function logFailure(what: string): (error: unknown) => void {
  return (error) => console.error(`[voice-runtime] ${what} failed:`, error);
}

export function createVoiceHost(ports: VoiceHostPorts): VoiceHost {
  let current: VoiceRuntime | null = null;
  let look: OverlayLook = DEFAULT_OVERLAY_LOOK;
  let started = false;
  let unsubscribers: Unsubscribe[] = [];
  let pollTimer: ReturnType<typeof setInterval> | null = null;
  let pollRunning = false;
  let pollAgain = false;
  let hideTimer: ReturnType<typeof setTimeout> | null = null;

  const coordinator = createPermanentDeletionCoordinator({
    cancelPermanently: (identity) => {
      if (current === null) throw new Error("voice runtime is not running");
      return current.cancelPermanently(identity.meetingId, identity.inputSessionId);
    },
    showRetry: (identity, dataDeletionComplete) => {
      ports.updateOverlay({
        state: "error",
        layout: "caption",
        baseWidth: 520,
        errorMessage: dataDeletionComplete ? DELETION_DONE_CLEANUP_PENDING : DELETION_INCOMPLETE,
        persistentError: true,
        permanentDeletionRetry: true,
        inputSessionId: identity.inputSessionId ?? "",
        meetingId: identity.meetingId ?? "",
      });
      void ports.showOverlay();
    },
    clearRetry: async () => {
      const results = await Promise.allSettled([
        ports.updateOverlayStrict({
          state: "hidden",
          transcriptText: "",
          finalText: "",
          errorMessage: "",
          inputSessionId: "",
          meetingId: "",
          persistentError: false,
          permanentDeletionRetry: false,
        }),
        ports.hideOverlayStrict(),
      ]);
      return results.some((result) => result.status === "fulfilled");
    },
  });

  const clearHideTimer = (): void => {
    if (hideTimer !== null) clearTimeout(hideTimer);
    hideTimer = null;
  };

  const hideAfter = (ms: number): void => {
    hideTimer = setTimeout(() => {
      hideTimer = null;
      void ports.hideOverlay();
    }, ms);
  };

  const show = (data: object): void => {
    ports.updateOverlay(data);
    void ports.showOverlay();
  };

  let nativeState: string | null = null;

  const showDictationPhase = (state: DictationState): void => {
    const runtimeState = nativeRuntimeStateFor(state.phase);
    if (runtimeState !== nativeState) {
      nativeState = runtimeState;
      ports.setVoiceRuntimeState(runtimeState).catch(logFailure("set_voice_runtime_state"));
    }
    if (coordinator.blocksVoiceStart()) return;
    clearHideTimer();
    const lookFields = overlayLookFields(look);
    const inputSessionId = state.sessionId ?? "";
    const partial = state.partialText ?? "";
    switch (state.phase) {
      case "preparing":
        show({ state: "waiting", inputSessionId, ...lookFields });
        return;
      case "recording":
        show({ state: "listening", layout: "caption", transcriptText: partial, inputSessionId, ...lookFields });
        return;
      case "promotion_pending":
        show({
          state: "listening",
          layout: "caption",
          transcriptText: partial,
          inputSessionId,
          ...lookFields,
          warning: PROMOTION_WARNING,
          promotionCountdownSec: 10,
        });
        return;
      case "promoted":
        show({ state: "meeting", meetingMode: true, meetingStatus: "recording", inputSessionId, ...lookFields });
        return;
      case "processing":
        ports.updateOverlay({
          state: "thinking",
          layout: partial !== "" ? "caption" : "base",
          transcriptText: partial,
          inputSessionId,
          ...lookFields,
        });
        return;
      case "fallback":
        show({ state: "fallback", fallbackText: state.fallbackText ?? "", fallbackReason: state.error?.message ?? "" });
        return;
      default:
        break;
    }
    if (state.error) {
      const persistentError = state.error.code === "promotion_failed";
      show({
        state: "error",
        layout: "caption",
        baseWidth: 520,
        errorMessage: overlayErrorMessage(state.error),
        persistentError,
      });
      if (!persistentError) hideAfter(ERROR_HIDE_DELAY_MS);
      return;
    }
    if (state.finalPreviewText !== undefined && state.finalPreviewText !== "") {
      show({ state: "final", layout: "caption", finalText: state.finalPreviewText, ...lookFields });
      hideAfter(FINAL_HIDE_DELAY_MS);
      return;
    }
    if (state.lastText !== undefined && state.lastText !== "") hideAfter(FINAL_HIDE_DELAY_MS);
    else void ports.hideOverlay();
  };

  const installStateListener = (runtime: VoiceRuntime): void => runtime.setStateListener(showDictationPhase);

  const reloadOverlayLook = async (): Promise<void> => {
    const [theme, showDuration, width] = await Promise.all([
      ports.getSetting("overlayWaveTheme", "black-rainbow"),
      ports.getSetting("overlayShowDuration", true),
      ports.getSetting("overlayWidth", "short"),
    ]);
    look = normalizeOverlayLook(theme, showDuration, width);
    const state = current?.getState();
    if (state && LIVE_PHASES.includes(state.phase)) showDictationPhase(state);
  };

  const runPoll = async (): Promise<void> => {
    try {
      await runVoiceTriggerWake<unknown>({
        take: async () => {
          const taken = await ports.takePendingVoiceTrigger();
          if (taken !== null && taken !== undefined) markVoiceStep("trigger-taken");
          return taken;
        },
        isSuppressed: () => false,
        acknowledge: () => ports.ackVoiceTriggerWake(),
        blocksVoiceStart: () => coordinator.blocksVoiceStart(),
        start: () => current?.toggle(),
      });
    } catch (error) {
      logFailure("trigger poll")(error);
    }
  };

  // Polls never overlap. A "ptt-toggle" that arrives while one runs may
  // have missed its slot (the running poll took the slot before the tap):
  // it is polled for again as soon as the running poll ends, not at the
  // next tick of the timer.
  const pollVoiceTrigger = async (): Promise<void> => {
    if (pollRunning) return;
    pollRunning = true;
    try {
      do {
        pollAgain = false;
        await runPoll();
      } while (pollAgain && pollRunning);
    } finally {
      pollRunning = false;
    }
  };

  const pollOnToggle = (): Promise<void> => {
    markVoiceStep("trigger-heard");
    if (pollRunning) {
      pollAgain = true;
      return Promise.resolve();
    }
    return pollVoiceTrigger();
  };

  const handleOverlayCancel = async (request: OverlayCancelRequest): Promise<void> => {
    const identity = { inputSessionId: request.inputSessionId, meetingId: request.meetingId };
    if (coordinator.hasPending()) {
      await coordinator.retry(identity);
      return;
    }
    if (typeof request.inputSessionId !== "string" || request.inputSessionId === "" || current === null) return;
    const resolved = current.resolvePermanentDeletionIdentity(request.meetingId, request.inputSessionId);
    if (resolved?.inputSessionId === undefined) return;
    await coordinator.request(resolved);
  };

  const showMeetingError = (errorMessage: string): void => {
    clearHideTimer();
    show({ state: "error", layout: "caption", baseWidth: 520, errorMessage, persistentError: true });
  };

  const reconnectVoiceRuntime = async (): Promise<void> => {
    if (coordinator.blocksVoiceStart()) return;
    // The running meeting holds the stream: nothing is rebuilt under it.
    if (current?.isMeetingActive()) {
      showMeetingError(MEETING_RECONNECT_REFUSED);
      return;
    }
    await ports.initBackendBaseUrl();
    const old = current;
    if (old) {
      old.setStateListener(null);
      await old.cleanup().catch(logFailure("runtime cleanup"));
    }
    const next = ports.createRuntime();
    current = next;
    installStateListener(next);
  };

  /** Continues a paused or recoverable stored meeting in a new segment after its last one. */
  const continueMeetingAsNewSegment = async (meetingId: string): Promise<void> => {
    const runtime = current;
    if (runtime === null) throw new Error("voice runtime is not running");
    if (!ports.getMeeting) throw new Error("meeting_not_found");
    const detail = await ports.getMeeting(meetingId);
    if (detail === null) throw new Error("meeting_not_found");
    if (detail.session.status !== "recoverable" && detail.session.status !== "paused")
      throw new Error("meeting_not_recoverable");
    const next = detail.segments.reduce((greatest, segment) => Math.max(greatest, segment.segmentIndex), -1) + 1;
    await runtime.startRecoveredMeeting(meetingId, next, Math.round(detail.session.durationSec * 1000));
  };

  const handleMeetingControl = async ({ action, meetingId }: MeetingControlMessage): Promise<void> => {
    const runtime = current;
    if (runtime === null) return;
    const orCard = (message: string) => (error: unknown) => {
      logFailure(`meeting ${action}`)(error);
      if (!coordinator.blocksVoiceStart()) showMeetingError(message);
    };
    switch (action) {
      case "pause":
        return runtime.pauseMeeting().catch(logFailure("meeting pause"));
      case "continue":
        return runtime.continueMeeting().catch(logFailure("meeting continue"));
      case "continue-as-new-segment":
        return continueMeetingAsNewSegment(meetingId).catch(orCard(MEETING_CONTINUE_FAILED));
      case "audio":
        return runtime.toggleMeetingAudio().catch(orCard(MEETING_AUDIO_FAILED));
      case "stop":
        return runtime.stopMeeting().catch(logFailure("meeting stop"));
      case "delete":
        await requestOrRetryPermanentDeletion(runtime.resolvePermanentDeletionIdentity(meetingId, null), coordinator);
        return;
      default:
        return;
    }
  };

  const swallow = (what: string, work: () => Promise<unknown> | unknown) => () => {
    try {
      void Promise.resolve(work()).catch(logFailure(what));
    } catch (error) {
      logFailure(what)(error);
    }
  };

  return {
    coordinator,
    runtime: () => current,
    pollVoiceTrigger,
    reconnectVoiceRuntime,
    reloadOverlayLook,
    async start() {
      if (started) return;
      started = true;
      const runtime = ports.createRuntime();
      current = runtime;
      await reloadOverlayLook().catch(logFailure("overlay look"));
      // Started, never awaited: a workspace that is slow or does not answer
      // must not keep the trigger from working.
      void runtime.startTranscriptSyncRecovery().catch(() => undefined);
      unsubscribers = [
        ports.onPTTToggle(swallow("trigger poll", pollOnToggle)),
        ports.onOverlayCancel((request) => swallow("overlay cancel", () => handleOverlayCancel(request))()),
        ports.onOverlayComplete(swallow("overlay complete", () => current?.stop())),
        ports.onRecorderSettingsRefresh(swallow("overlay look", reloadOverlayLook)),
        ports.onRecorderOverlayRefresh(swallow("overlay look", reloadOverlayLook)),
        ports.onRecorderReconnect(swallow("reconnect", reconnectVoiceRuntime)),
      ];
      if (ports.onMeetingControl) {
        unsubscribers.push(
          ports.onMeetingControl((message) => swallow("meeting control", () => handleMeetingControl(message))()),
        );
      }
      if (ports.onMeetingControlStop) {
        unsubscribers.push(ports.onMeetingControlStop(swallow("meeting stop", () => current?.stopMeeting())));
      }
      pollTimer = setInterval(() => void pollVoiceTrigger(), TRIGGER_POLL_INTERVAL_MS);
      await pollVoiceTrigger();
      if (current) {
        installStateListener(current);
        // A dictation started by that first poll (a trigger pressed before
        // the page loaded) is shown at once, not only at its next change.
        const state = current.getState();
        if (state.phase !== "idle") showDictationPhase(state);
      }
    },
    stop() {
      for (const unsubscribe of unsubscribers) unsubscribe();
      unsubscribers = [];
      if (pollTimer !== null) clearInterval(pollTimer);
      pollTimer = null;
      pollRunning = false;
      pollAgain = false;
      clearHideTimer();
      const runtime = current;
      if (runtime) {
        runtime.setStateListener(null);
        void runtime.cleanup().catch(logFailure("runtime cleanup"));
      }
    },
  };
}
