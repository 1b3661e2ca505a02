// The meeting side of the voice runtime: the meeting controller in the same
// composition as the dictation, sharing its capture owner, stream client,
// journal wrapper and overlay. This module builds the stream lease, the
// hand-over helpers between a dictation and a meeting, and the meeting-window
// adapter that publishes the meeting snapshot to both windows.

import type { CaptureOwner } from "../capture";
import type { DictationController } from "../dictation";
import { transcriptDurabilityState } from "../guards";
import type { InputJournalClient } from "../journal";
import {
  DEFAULT_RECONNECT_BUFFER_MS,
  DEFAULT_RECONNECT_DELAYS_MS,
  MeetingSessionController,
  isActiveMeetingStatus,
  type MeetingAudioWriterPort,
  type MeetingClock,
  type MeetingJournalPort,
  type MeetingRuntimeSnapshot,
  type MeetingSessionControllerOptions,
  type MeetingStatus,
  type MeetingStore,
  type MeetingStreamClient,
  type MeetingStreamLease,
} from "../meetings";
import { createMeetingPromotion, type MeetingPromotion } from "../meetings/promotion";

/** How long start, promotion and stop acknowledgements are awaited. */
export const MEETING_ACK_TIMEOUT_MS = 5000;

/** The native commands and events the meeting side uses. */
export interface VoiceMeetingPorts {
  readonly setVoiceRuntimeState: (state: string) => Promise<unknown>;
  readonly publishMeetingRuntimeState: (snapshot: object) => Promise<unknown>;
  readonly showOverlay: () => Promise<unknown>;
  readonly hideOverlay: () => Promise<unknown>;
  readonly hideMeetingWindow: () => Promise<unknown>;
  readonly destroyEmptyMeetingWindow: (meetingId: string) => Promise<unknown>;
  readonly store: MeetingStore;
  readonly createAudioWriter: () => MeetingAudioWriterPort;
  readonly clock: MeetingClock;
  /** Overrides of the controller's options (ids, time-outs), for tests. */
  readonly controllerOptions?: Partial<MeetingSessionControllerOptions>;
}

/** The statuses in which a meeting records, and its clock runs. */
const CLOCK_RUNNING: ReadonlySet<MeetingStatus> = new Set(["recording", "reconnecting", "meeting_local"]);

/**
 * The meeting clock the overlay's pill and the meeting window show. The
 * stored duration moves only with the segment events (for a minute and more
 * at a time), so while the meeting records the clock runs from the duration
 * it had when recording began, by the clock of the page, and it never shows
 * less than the stored duration.
 */
export class MeetingClockFace {
  #since: { readonly at: number; readonly base: number } | null = null;

  constructor(private readonly now: () => number) {}

  /** The duration to show for a snapshot of `status` whose stored duration is `storedSec`. */
  shown(status: MeetingStatus, storedSec: number): number {
    if (!CLOCK_RUNNING.has(status)) this.#since = null;
    else this.#since ??= { at: this.now(), base: storedSec };
    return this.running(storedSec);
  }

  /** The duration to show now, with the last stored one; the stored one while the clock stands. */
  running(storedSec: number): number {
    const since = this.#since;
    return since === null ? storedSec : Math.max(storedSec, since.base + (this.now() - since.at) / 1000);
  }

  get isRunning(): boolean {
    return this.#since !== null;
  }
}

/** The native runtime state of a meeting status. */
export function meetingRuntimeStateFor(status: MeetingStatus): string {
  if (status === "paused") return "meeting-paused";
  if (
    status === "promoting" ||
    status === "meeting_local" ||
    status === "recording" ||
    status === "reconnecting" ||
    status === "finalizing"
  ) {
    return "meeting-recording";
  }
  return "idle";
}

/** What the wiring needs of the runtime's stream client state. */
export interface MeetingStreamSlot {
  current(): MeetingStreamClient | null;
  /** Makes `client` the runtime's current client (closing another one) with meeting routing on. */
  install(client: MeetingStreamClient): void;
  createClient(): MeetingStreamClient;
  close(): void;
  setMeetingRouting(on: boolean): void;
  /** Whether the current stream announced meeting promotion and sequenced audio. */
  supportsPromotion(): boolean;
}

export interface MeetingWiringInput {
  readonly ports: VoiceMeetingPorts;
  readonly captureOwner: CaptureOwner;
  readonly stream: MeetingStreamSlot;
  readonly journal: MeetingJournalPort;
  readonly journalClient: Pick<InputJournalClient, "getStatus">;
  readonly dictation: () => DictationController | null;
  /** Stops the dictation's capture, waiting for its queued frames, or the bare capture when it has none. */
  readonly stopCapture: () => Promise<void>;
  readonly finalizeJournalSession: (sessionId: string, endedAt: number, activeElapsedMs: number) => Promise<unknown>;
  readonly setRecordingActive: (active: boolean) => Promise<unknown>;
  readonly updateOverlay: (data: object) => void;
  readonly now: () => number;
}

function fail(code: string): never {
  throw new Error(code);
}

function logFailure(what: string): (error: unknown) => void {
  return (error) => console.error(`[voice-runtime] ${what} failed:`, error);
}

/** The meeting controller with its promotion module (driven only when automatic promotion is on). */
export interface MeetingSide {
  readonly controller: MeetingSessionController;
  readonly promotion: MeetingPromotion;
}

export function createMeetingController(input: MeetingWiringInput): MeetingSide {
  const { ports, captureOwner, stream } = input;
  let controller: MeetingSessionController | null = null;
  let promotion: MeetingPromotion | null = null;

  const streamLease: MeetingStreamLease = {
    current: () => stream.current() ?? fail("Murla 流式 API 未初始化"),
    replace: (client) => stream.install(client),
    createReconnectClient: () => stream.createClient(),
    quiesceForRecovery: () => stream.close(),
    activateMeetingHandlers: () => stream.setMeetingRouting(true),
  };

  const requireDictation = (): DictationController => input.dictation() ?? fail("input_controller_unavailable");

  // While the meeting records, its clock is published again at every whole
  // second with the last snapshot, so that both windows show it running.
  const clock = new MeetingClockFace(() => ports.clock.now());
  let last: { readonly payload: Record<string, unknown>; readonly storedSec: number } | null = null;
  let tick: unknown = null;
  const stopTicking = () => {
    if (tick !== null) ports.clock.clearTimeout(tick);
    tick = null;
  };
  const tickAgain = () => {
    stopTicking();
    if (!clock.isRunning || last === null) return;
    const shownMs = clock.running(last.storedSec) * 1000;
    tick = ports.clock.setTimeout(
      () => {
        tick = null;
        if (!clock.isRunning || last === null) return;
        const durationSec = clock.running(last.storedSec);
        ports.publishMeetingRuntimeState({ ...last.payload, durationSec }).catch(logFailure("meeting clock"));
        input.updateOverlay({ meetingDurationSec: durationSec });
        tickAgain();
      },
      Math.max(50, 1000 - (shownMs % 1000)),
    );
  };

  const publish = async (snapshot: MeetingRuntimeSnapshot): Promise<void> => {
    ports.setVoiceRuntimeState(meetingRuntimeStateFor(snapshot.status)).catch(logFailure("set_voice_runtime_state"));
    const identity = controller?.getPermanentDeletionIdentity() ?? null;
    const inputSessionId = identity?.inputSessionId ?? "";
    let durability: object = {};
    if (inputSessionId !== "") {
      try {
        const status = await input.journalClient.getStatus(inputSessionId);
        durability = {
          durabilityState: transcriptDurabilityState(status),
          highestLocalSeq: status.highestLocalSeq,
          highestRemoteAckSeq: status.highestRemoteAckSeq,
        };
      } catch {
        // Without a readable journal status the window shows its default label.
      }
    }
    const defaults: Record<string, unknown> = {
      durationSec: 0,
      segmentIndex: 0,
      savingState: "saved",
      networkState: snapshot.status === "reconnecting" ? "reconnecting" : "connected",
      transcript: "",
      audioCaptureEnabled: false,
      reportState: "not_requested",
    };
    const stored: Record<string, unknown> = { ...defaults, ...durability, ...snapshot };
    const storedSec = typeof stored.durationSec === "number" ? stored.durationSec : 0;
    const payload = { ...stored, durationSec: clock.shown(snapshot.status, storedSec) };
    last = { payload: stored, storedSec };
    if (clock.isRunning) tickAgain();
    else stopTicking();
    await ports.publishMeetingRuntimeState(payload);
    if (snapshot.status === "completed") {
      // The pill goes with the meeting: a hidden state hides the window too.
      input.updateOverlay({ state: "hidden", meetingMode: false, meetingId: snapshot.meetingId, inputSessionId });
      await ports.hideOverlay();
      return;
    }
    input.updateOverlay({
      state: "meeting",
      meetingMode: true,
      meetingStatus: snapshot.status,
      meetingId: snapshot.meetingId,
      inputSessionId,
      meetingDurationSec: payload.durationSec,
      meetingSegmentIndex: stored.segmentIndex,
      meetingSavingState: stored.savingState,
      meetingNetworkState: stored.networkState,
    });
    await ports.showOverlay();
  };

  const options: MeetingSessionControllerOptions = {
    capture: captureOwner,
    streamLease,
    store: ports.store,
    audioWriter: ports.createAudioWriter(),
    journal: input.journal,
    getInputSessionId: () => input.dictation()?.getPersistedSessionId() ?? null,
    prepareRecoveryCapture(inputSessionId) {
      const dictation = requireDictation();
      const persisted = dictation.getPersistedSessionId();
      if (persisted !== null && (persisted !== inputSessionId || dictation.getState().phase !== "promoted")) {
        fail("meeting_capture_owned_by_input");
      }
      if (captureOwner.hasRunningCapture()) captureOwner.pause();
      return captureOwner.acquireMeetingRecoveryReservation();
    },
    drainInputSnapshot: (inputSessionId) => requireDictation().drainMeetingSnapshot(inputSessionId),
    async finalizeLocalInput(inputSessionId, drain) {
      const dictation = requireDictation();
      const persisted = dictation.getPersistedSessionId();
      if (persisted !== null) {
        if (persisted !== inputSessionId) fail("meeting_input_session_mismatch");
        await dictation.finishMeeting(inputSessionId, drain);
        return;
      }
      await input.stopCapture();
      stream.close();
      await drain();
      const status = await input.journalClient.getStatus(inputSessionId);
      await input.finalizeJournalSession(inputSessionId, input.now(), status.activeElapsedMs);
      await input.setRecordingActive(false);
    },
    window: {
      prepare: () => undefined,
      show: () => undefined,
      hide: () => ports.hideMeetingWindow(),
      publish,
    },
    clock: ports.clock,
    promotionAckTimeoutMs: MEETING_ACK_TIMEOUT_MS,
    reconnectBufferMs: DEFAULT_RECONNECT_BUFFER_MS,
    reconnectDelaysMs: DEFAULT_RECONNECT_DELAYS_MS,
    isPromotionSupported: () => stream.supportsPromotion(),
    createPromotion: (core) => {
      promotion = createMeetingPromotion(core, { pause: (reason) => controller?.pause(reason) ?? Promise.resolve() });
      return promotion;
    },
    ...ports.controllerOptions,
  };
  controller = new MeetingSessionController(options);
  if (promotion === null) throw new Error("meeting_promotion_unavailable");
  return { controller, promotion };
}

/**
 * Whether a meeting runs in this runtime: an active status, a placeholder
 * being promoted from the running dictation, or a promoted one interrupted.
 */
export function isMeetingRunning(meeting: MeetingSessionController, dictationPhase: string): boolean {
  let status: MeetingStatus;
  try {
    status = meeting.getState().status;
  } catch {
    return false;
  }
  if (status === "promoting") return dictationPhase === "promotion_in_flight" || dictationPhase === "promoted";
  if (status === "recoverable") return dictationPhase === "promoted";
  return status !== "completed" && status !== "failed" && isActiveMeetingStatus(status);
}

/** The meeting the controller holds, or null when idle. */
export function currentMeetingState(
  meeting: MeetingSessionController,
): { meetingId: string; status: MeetingStatus } | null {
  try {
    return meeting.getState();
  } catch {
    return null;
  }
}
