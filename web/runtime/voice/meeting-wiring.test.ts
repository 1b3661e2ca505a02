// The meeting side of the voice runtime and its host, end to end over fakes:
// a stored meeting continued from "meeting-control", frames to the stream,
// snapshots to both windows, stop through the trigger key.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PreviewInputJournal } from "../journal";
import { PreviewMeetingStore, type MeetingSegmentRecord, type MeetingSessionRecord } from "../meetings";
import type { MeetingStreamEvent, StreamHandlers, StreamStartOptions } from "../stream";
import { createVoiceHost, type VoiceHostPorts } from "./host";
import { MeetingClockFace, meetingRuntimeStateFor } from "./meeting-wiring";
import { createVoiceRuntime, type VoiceRuntimePorts, type VoiceStreamClient } from "./runtime";
import type { MeetingControlMessage } from "../../shell/native-bridge";
import { meetingRuntimePorts } from "../../test/support/meeting-runtime-fakes";

const MEETING = "0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
const INPUT = "11111111-2222-4333-8444-555555555555";

const READY = {
  type: "ready",
  connectionId: "c",
  client: "desktop",
  capabilities: {
    asr: true,
    polish: true,
    meetingPromotionV1: true,
    sequencedAudioV1: true,
    promotionAtMs: 180000,
    reconnectBufferSec: 30,
  },
};

/** A stream client that answers the meeting messages the way the workspace server does. */
class FakeMeetingClient implements VoiceStreamClient {
  handlers: StreamHandlers | null = null;
  frames: number[] = [];
  sent: string[] = [];
  closed = 0;
  constructor(private readonly answerStop = true) {}
  async connect(handlers: StreamHandlers) {
    this.handlers = handlers;
    return READY;
  }
  private emit(event: MeetingStreamEvent) {
    queueMicrotask(() => void this.handlers?.onMeetingEvent?.(event));
  }
  start(_sessionId: string, _options: StreamStartOptions) {}
  stop() {}
  sendAudio(sequence: number) {
    this.frames.push(sequence);
  }
  startRecoveredMeeting(meetingId: string, segmentIndex: number, startOffsetMs: number, firstFrameSeq: number) {
    this.sent.push(`start ${segmentIndex} ${startOffsetMs} ${firstFrameSeq}`);
    this.emit({
      type: "meeting_start_accepted",
      meetingId,
      segmentId: `${meetingId}-segment-${segmentIndex}`,
      segmentIndex,
      startOffsetMs,
      firstFrameSeq,
    });
  }
  reconnectMeeting(meetingId: string, lastAckedFrameSeq: number, nextSegmentIndex: number) {
    this.sent.push(`reconnect ${lastAckedFrameSeq} ${nextSegmentIndex}`);
    this.emit({ type: "meeting_reconnect_accepted", meetingId, lastFrameSeq: lastAckedFrameSeq });
  }
  promoteToMeeting(inputSessionId: string, meetingId: string, elapsedMs: number) {
    this.sent.push(`promote ${inputSessionId}`);
    // The boundary is the last frame the dictation sent on this connection.
    const boundaryFrameSeq = this.frames.at(-1) ?? 0;
    this.emit({
      type: "meeting_promotion_accepted",
      meetingId,
      segmentId: `${meetingId}-segment-0`,
      boundaryFrameSeq,
      durationSec: elapsedMs / 1000,
    });
  }
  pauseMeeting(meetingId: string) {
    this.sent.push(`pause ${meetingId}`);
  }
  stopMeeting(meetingId: string) {
    this.sent.push(`stop ${meetingId}`);
    if (this.answerStop) this.emit({ type: "meeting_state", meetingId, state: "ended", segmentIndex: 3 });
  }
  close() {
    this.closed += 1;
  }
}

function storedSession(patch: Partial<MeetingSessionRecord> = {}): MeetingSessionRecord {
  return {
    id: MEETING,
    title: "",
    status: "paused",
    startedAt: 1,
    durationSec: 61.2345,
    lastCheckpointAt: 1,
    audioCaptureEnabled: false,
    inputSessionId: INPUT,
    createdAt: 1,
    updatedAt: 1,
    ...patch,
  };
}

function storedSegment(index: number): MeetingSegmentRecord {
  return {
    id: `${MEETING}-segment-${index}`,
    meetingId: MEETING,
    segmentIndex: index,
    startedAt: 1,
    startOffsetMs: index * 20000,
    endOffsetMs: index * 20000 + 20000,
    stableText: `第${index}段`,
    draftText: "",
    transcriptRevision: 1,
    status: "final",
    createdAt: 1,
    updatedAt: 1,
  };
}

async function flush() {
  for (let i = 0; i < 60; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

async function setup(status: MeetingSessionRecord["status"] = "paused", extra: Partial<VoiceRuntimePorts> = {}) {
  const store = new PreviewMeetingStore();
  await store.createPlaceholder(storedSession({ status }), storedSegment(0));
  for (const index of [1, 2]) {
    await store.checkpoint({
      ...storedSegment(index),
      segmentId: storedSegment(index).id,
      sessionStatus: status,
      durationSec: 61.2345,
      checkpointAt: 1,
    });
  }
  const journal = new PreviewInputJournal();
  await journal.createSession({ sessionId: INPUT, startedAt: 1 });
  const clients: FakeMeetingClient[] = [];
  const overlay: Record<string, unknown>[] = [];
  const published: Record<string, unknown>[] = [];
  const runtimeStates: string[] = [];
  const recording: boolean[] = [];
  const overlayHides: number[] = [];
  let consumer: ((pcm: ArrayBuffer) => void) | null = null;
  let meetingControl: ((message: MeetingControlMessage) => void) | null = null;
  let reconnect: (() => void) | null = null;
  const microphone: NonNullable<VoiceRuntimePorts["captureDevice"]> = {
    start: async (_deviceId, next) => void (consumer = next),
    stop: () => void (consumer = null),
  };

  const runtimePorts = meetingRuntimePorts(
    {
      journal,
      createStreamClient: () => {
        const client = new FakeMeetingClient();
        clients.push(client);
        return client;
      },
      microphone,
      meeting: {
        store,
        setVoiceRuntimeState: async (state) => runtimeStates.push(state),
        publishMeetingRuntimeState: async (snapshot) => published.push(snapshot as Record<string, unknown>),
        showOverlay: async () => undefined,
        hideOverlay: async () => void overlayHides.push(overlay.length),
        hideMeetingWindow: async () => undefined,
        destroyEmptyMeetingWindow: async () => true,
      },
    },
    {
      setRecordingActive: async (active) => recording.push(active),
      updateOverlay: (data) => overlay.push(data as Record<string, unknown>),
      now: () => 5_000,
      randomId: () => "id",
      ...extra,
    },
  );
  const hostPorts: VoiceHostPorts = {
    createRuntime: () => createVoiceRuntime(runtimePorts),
    initBackendBaseUrl: async () => undefined,
    takePendingVoiceTrigger: async () => null,
    ackVoiceTriggerWake: async () => undefined,
    setVoiceRuntimeState: async () => undefined,
    updateOverlay: (data) => overlay.push(data as Record<string, unknown>),
    updateOverlayStrict: async () => undefined,
    showOverlay: async () => undefined,
    hideOverlay: async () => undefined,
    hideOverlayStrict: async () => undefined,
    getSetting: async (_key, fallback) => fallback,
    onPTTToggle: () => () => undefined,
    onOverlayCancel: () => () => undefined,
    onOverlayComplete: () => () => undefined,
    onRecorderSettingsRefresh: () => () => undefined,
    onRecorderOverlayRefresh: () => () => undefined,
    onRecorderReconnect: (handler) => {
      reconnect = handler;
      return () => undefined;
    },
    onMeetingControl: (handler) => {
      meetingControl = handler;
      return () => undefined;
    },
    onMeetingControlStop: () => () => undefined,
    getMeeting: (id) => store.get(id),
  };
  const host = createVoiceHost(hostPorts);
  await host.start();
  return {
    host,
    store,
    journal,
    clients,
    overlay,
    published,
    runtimeStates,
    recording,
    overlayHides,
    control: async (action: string, meetingId = MEETING) => {
      meetingControl!({ action, meetingId });
      await flush();
    },
    reconnect: async () => {
      reconnect!();
      await flush();
    },
    speak: (frames: number) => {
      for (let i = 0; i < frames; i++) consumer?.(new Int16Array(1600).fill(1000).buffer);
    },
  };
}

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe("meeting wiring of the voice runtime", () => {
  it("continues a paused meeting as a new segment, streams its frames, publishes it and stops it from the trigger key", async () => {
    const t = await setup("paused");
    await t.control("continue-as-new-segment");
    const client = t.clients.at(-1)!;
    expect(client.sent[0]).toBe("start 3 61235 1");
    expect((await t.store.get(MEETING))?.session.status).toBe("recording");
    expect(t.host.runtime()!.isMeetingActive()).toBe(true);
    expect(t.runtimeStates.at(-1)).toBe("meeting-recording");
    expect(t.published.at(-1)).toMatchObject({
      meetingId: MEETING,
      status: "recording",
      savingState: "saved",
      reportState: "not_requested",
    });
    expect(t.overlay.at(-1)).toMatchObject({
      state: "meeting",
      meetingMode: true,
      meetingStatus: "recording",
      meetingId: MEETING,
      inputSessionId: INPUT,
    });

    t.speak(3);
    await flush();
    expect(client.frames).toEqual([1, 2, 3]);

    // While a meeting runs, the trigger key ends it instead of starting a dictation.
    await t.host.runtime()!.toggle();
    await flush();
    expect(client.sent).toContain(`stop ${MEETING}`);
    expect((await t.store.get(MEETING))?.session.status).toBe("completed");
    expect(t.runtimeStates.at(-1)).toBe("idle");
    expect(t.overlay.at(-1)).toMatchObject({ state: "hidden", meetingMode: false, meetingId: MEETING });
    // The hidden state hides the window too, once it has been sent.
    expect(t.overlayHides).toEqual([t.overlay.length]);
    expect((await t.journal.getStatus(INPUT)).endedAt).toBe(5_000);
    expect(t.recording.at(-1)).toBe(false);
    expect(t.host.runtime()!.isMeetingActive()).toBe(false);
  });

  it("publishes the meeting clock every second while the meeting records, and stops it with the recording", async () => {
    const t = await setup("paused");
    await t.control("continue-as-new-segment");
    const stored = 61.2345;
    const clockOf = () => t.published.at(-1)?.durationSec as number;
    // The stored duration moves only with segment events; the clock runs on.
    await vi.waitFor(() => expect(clockOf()).toBeGreaterThan(stored + 0.9), { timeout: 5000, interval: 50 });
    expect(t.overlay.at(-1)).toEqual({ meetingDurationSec: clockOf() });
    expect(t.published.at(-1)).toMatchObject({ status: "recording", meetingId: MEETING });
    await t.control("pause");
    const paused = t.published.length;
    expect(t.published.at(-1)).toMatchObject({ status: "paused" });
    await new Promise((resolve) => setTimeout(resolve, 1200));
    expect(t.published).toHaveLength(paused);
  });

  it("reconnects a lost meeting connection on a new client that becomes the runtime's current one", async () => {
    const t = await setup("paused");
    await t.control("continue-as-new-segment");
    t.speak(2);
    await flush();
    const first = t.clients[0]!;
    first.handlers!.onDisconnect!("Murla 流式 API 连接已断开");
    await flush();
    await new Promise((resolve) => setTimeout(resolve, 50));
    await flush();
    expect(t.clients).toHaveLength(2);
    const second = t.clients[1]!;
    expect(second.sent[0]).toBe("reconnect 0 4");
    expect(second.frames).toEqual([1, 2]);
    expect((await t.store.get(MEETING))?.session.status).toBe("recording");
    expect(t.published.map((snapshot) => snapshot.networkState)).toContain("reconnecting");
    await t.control("pause");
    expect(second.sent).toContain(`pause ${MEETING}`);
    expect(first.sent).not.toContain(`pause ${MEETING}`);
  });

  it("pauses from the meeting window and refuses a backend switch while the meeting runs", async () => {
    const t = await setup("recoverable");
    await t.control("continue-as-new-segment");
    await t.reconnect();
    expect(t.overlay.at(-1)).toMatchObject({
      state: "error",
      errorMessage: "会议录音期间不能切换语音服务",
      persistentError: true,
      baseWidth: 520,
    });
    expect(t.clients).toHaveLength(1);
    await t.control("pause");
    expect(t.clients[0]!.sent).toContain(`pause ${MEETING}`);
    expect((await t.store.get(MEETING))?.session).toMatchObject({ status: "paused", recoveryReason: "user_paused" });
    expect(t.runtimeStates.at(-1)).toBe("meeting-paused");
  });

  it("shows the continue failure card for a meeting that cannot be continued", async () => {
    const t = await setup("completed");
    await t.control("continue-as-new-segment");
    expect(t.clients).toHaveLength(0);
    expect(t.overlay.at(-1)).toMatchObject({
      state: "error",
      errorMessage: "无法继续会议录音，请检查麦克风和网络后重试",
      persistentError: true,
    });
  });

  it("with automatic promotion switched on, a long dictation becomes a meeting that keeps the microphone and the stream", async () => {
    const t = await setup("completed", {
      controllerOptions: { automaticPromotionEnabled: true, promotionWarningMs: 20, promotionThresholdMs: 80 },
    });
    const runtime = t.host.runtime()!;
    await runtime.toggle();
    t.speak(3);
    await flush();
    await new Promise((resolve) => setTimeout(resolve, 150));
    await flush();
    const [client] = t.clients;
    expect(client!.sent.filter((command) => command.startsWith("promote "))).toHaveLength(1);
    expect(runtime.getState().phase).toBe("promoted");
    expect(runtime.isMeetingActive()).toBe(true);
    const [promoted] = await t.store.list({ status: "recording" });
    expect(promoted).toMatchObject({ status: "recording" });
    expect(t.runtimeStates.at(-1)).toBe("meeting-recording");
    t.speak(2);
    await flush();
    expect(client!.frames).toEqual([1, 2, 3, 4, 5]);
    expect(t.clients).toHaveLength(1);
  });

  it.each([
    ["paused", "meeting-paused"],
    ["recording", "meeting-recording"],
    ["finalizing", "meeting-recording"],
    ["meeting_local", "meeting-recording"],
    ["completed", "idle"],
    ["recoverable", "idle"],
  ] as const)("maps status %s to the native runtime state %s", (status, state) => {
    expect(meetingRuntimeStateFor(status)).toBe(state);
  });
});

describe("meeting clock face", () => {
  it.each([
    // [status, stored seconds, seconds since recording began, shown]
    ["recording", 12, 0, 12],
    ["recording", 12, 110, 122],
    ["recording", 124, 110, 124],
    ["reconnecting", 12, 30, 42],
    ["meeting_local", 12, 5, 17],
    ["paused", 124, 110, 124],
  ] as const)("%s with %d s stored, %d s on: shows %d s", (status, storedSec, elapsed, shown) => {
    let now = 1_000_000;
    const face = new MeetingClockFace(() => now);
    face.shown("recording", 12);
    now += elapsed * 1000;
    expect(face.shown(status, storedSec)).toBe(shown);
  });

  it("starts again from the stored duration after a pause", () => {
    let now = 0;
    const face = new MeetingClockFace(() => now);
    face.shown("recording", 0);
    now = 50_000;
    expect(face.shown("paused", 48)).toBe(48);
    now = 80_000;
    expect(face.shown("recording", 48)).toBe(48);
    now = 83_000;
    expect(face.running(48)).toBe(51);
  });
});
