// Main-thread stall of the overlay window's script thread while a meeting
// records: the real voice runtime and meeting controller take 100 ms frames
// from a simulated microphone, a simulated speech service acknowledges every
// second of audio (so the audio writer appends one batch per second) and
// sends a transcript revision every 500 ms (every fourth one definite, which
// checkpoints at once). The meeting runs ten times faster than real time for
// 60 s of audio. The stall is the event loop's delay, sampled every 10 ms;
// the baseline is the same microphone pumping with no meeting. Reports both
// p99 values and their difference beside the 50 ms budget; sets no limit.
// Run from web/: npx vite-node runtime/voice/meeting-stall-bench.ts

import { monitorEventLoopDelay } from "node:perf_hooks";
import { PreviewInputJournal } from "../journal";
import { MeetingAudioWriter, PreviewMeetingStore, type MeetingSessionRecord } from "../meetings";
import type { MeetingStreamEvent, StreamHandlers } from "../stream";
import { createVoiceRuntime, type VoiceStreamClient } from "./runtime";
import { meetingRuntimePorts } from "../../test/support/meeting-runtime-fakes";

const MEETING = "0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
const INPUT = "11111111-2222-4333-8444-555555555555";
const SPEEDUP = 10;
const AUDIO_SECONDS = 60;
const FRAME_MS = 100;
const FRAME_SAMPLES = 1600;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** The speech service's side of one meeting connection. */
class SimulatedService implements VoiceStreamClient {
  handlers: StreamHandlers | null = null;
  private meetingId = "";
  private segmentIndex = 0;
  private firstUnacked = 1;
  private lastFrame = 0;
  private revision = 0;
  async connect(handlers: StreamHandlers) {
    this.handlers = handlers;
    return {
      type: "ready",
      connectionId: "bench",
      client: "desktop",
      capabilities: {
        asr: true,
        polish: true,
        meetingPromotionV1: true,
        sequencedAudioV1: true,
        promotionAtMs: 0,
        reconnectBufferSec: 30,
      },
    };
  }
  private emit(event: MeetingStreamEvent) {
    void this.handlers?.onMeetingEvent?.(event);
  }
  start() {}
  stop() {}
  startRecoveredMeeting(meetingId: string, segmentIndex: number, startOffsetMs: number, firstFrameSeq: number) {
    this.meetingId = meetingId;
    this.segmentIndex = segmentIndex;
    this.firstUnacked = firstFrameSeq;
    const segmentId = `${meetingId}-segment-${segmentIndex}`;
    queueMicrotask(() =>
      this.emit({ type: "meeting_start_accepted", meetingId, segmentId, segmentIndex, startOffsetMs, firstFrameSeq }),
    );
  }
  reconnectMeeting() {}
  pauseMeeting() {}
  stopMeeting(meetingId: string) {
    queueMicrotask(() =>
      this.emit({ type: "meeting_state", meetingId, state: "ended", segmentIndex: this.segmentIndex }),
    );
  }
  sendAudio(sequence: number) {
    this.lastFrame = sequence;
    const segmentId = `${this.meetingId}-segment-${this.segmentIndex}`;
    if (sequence % 5 === 0) {
      this.revision += 1;
      const definite = this.revision % 4 === 0;
      this.emit({
        type: "meeting_segment_transcript",
        meetingId: this.meetingId,
        segmentId,
        segmentIndex: this.segmentIndex,
        stableText: "会议内容".repeat(Math.min(200, this.revision)),
        draftText: definite ? "" : "正在说的话",
        revision: this.revision,
        isDefinite: definite,
        startOffsetMs: 0,
        endOffsetMs: sequence * FRAME_MS,
      });
    }
    if (sequence - this.firstUnacked + 1 >= 1000 / FRAME_MS) {
      this.emit({
        type: "meeting_audio_ack",
        meetingId: this.meetingId,
        firstFrameSeq: this.firstUnacked,
        lastFrameSeq: this.lastFrame,
        segmentId,
        segmentIndex: this.segmentIndex,
      });
      this.firstUnacked = this.lastFrame + 1;
    }
  }
  close() {}
}

async function measure(withMeeting: boolean): Promise<number> {
  const store = new PreviewMeetingStore();
  const now = Date.now();
  const session: MeetingSessionRecord = {
    id: MEETING,
    title: "",
    status: "paused",
    startedAt: now,
    durationSec: 0,
    lastCheckpointAt: now,
    audioCaptureEnabled: false,
    inputSessionId: INPUT,
    createdAt: now,
    updatedAt: now,
  };
  await store.createPlaceholder(session, {
    id: `${MEETING}-segment-0`,
    meetingId: MEETING,
    segmentIndex: 0,
    startedAt: now,
    startOffsetMs: 0,
    stableText: "",
    draftText: "",
    transcriptRevision: 0,
    status: "final",
    createdAt: now,
    updatedAt: now,
  });
  const journal = new PreviewInputJournal();
  await journal.createSession({ sessionId: INPUT, startedAt: now });
  let consumer: ((pcm: ArrayBuffer) => void) | null = null;
  let appendedBytes = 0;
  const runtime = createVoiceRuntime(
    meetingRuntimePorts({
      journal,
      createStreamClient: () => new SimulatedService(),
      microphone: { start: async (_id, next) => void (consumer = next), stop: () => void (consumer = null) },
      meeting: {
        store,
        setVoiceRuntimeState: async () => undefined,
        publishMeetingRuntimeState: async (snapshot) => JSON.stringify(snapshot),
        showOverlay: async () => undefined,
        hideMeetingWindow: async () => undefined,
        destroyEmptyMeetingWindow: async () => true,
        createAudioWriter: () =>
          new MeetingAudioWriter({
            begin: async () => "/bench.wav.partial",
            append: async (_id, _index, base64) => void (appendedBytes += base64.length),
            finish: async () => "/bench.wav",
            abort: async () => undefined,
          }),
      },
    }),
  );
  if (withMeeting) {
    await runtime.startRecoveredMeeting(MEETING, 1, 0);
    await runtime.toggleMeetingAudio();
  }
  const frame = () => new Int16Array(FRAME_SAMPLES).map((_, i) => Math.round(8000 * Math.sin(i / 7))).buffer;
  // Without a meeting the microphone is pumped all the same, into nothing.
  const pump = withMeeting ? (pcm: ArrayBuffer) => consumer?.(pcm) : (pcm: ArrayBuffer) => void pcm.byteLength;
  const delay = monitorEventLoopDelay({ resolution: 10 });
  delay.enable();
  for (let i = 0; i < (AUDIO_SECONDS * 1000) / FRAME_MS; i++) {
    pump(frame());
    await sleep(FRAME_MS / SPEEDUP);
  }
  delay.disable();
  if (withMeeting) {
    await runtime.stopMeeting();
    const stored = await store.get(MEETING);
    if (stored?.session.status !== "completed" || appendedBytes === 0) throw new Error("the meeting did not record");
  }
  await runtime.cleanup();
  return delay.percentile(99) / 1e6;
}

const baseline = await measure(false);
const meeting = await measure(true);
console.log(`event-loop delay p99, microphone only:   ${baseline.toFixed(1)} ms`);
console.log(
  `event-loop delay p99, meeting recording: ${meeting.toFixed(1)} ms (${AUDIO_SECONDS} s of audio at ${SPEEDUP}x, budget 50 ms)`,
);
console.log(
  `stall added by the meeting: ${(meeting - baseline).toFixed(1)} ms; ratio ${(meeting / Math.max(baseline, 0.001)).toFixed(2)}x`,
);
