// Memory of the meeting building blocks over a simulated hour of meeting:
// 100 ms audio frames go through the acknowledgement buffer and, acknowledged
// one second later, through the audio writer into real files; a transcript
// revision arrives every 500 ms (every tenth one definite) and goes through
// transcript persistence into a journal file and through the checkpoint
// writer into the in-memory meeting store; a new segment starts every ten
// minutes. Time and timers are a fake clock, so the hour runs in seconds.
// Reports the heap after the first five minutes (the baseline) and after the
// hour, and their ratio; a flat line is a ratio near 1. Sets no limit.
// Run from web/: npx vite-node runtime/meetings/memory-bench.ts

import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { setFlagsFromString } from "node:v8";
import { runInNewContext } from "node:vm";
import {
  AckFrameBuffer,
  CheckpointWriter,
  MEETING_CHECKPOINT_TIMING,
  MeetingAudioWriter,
  MeetingTranscriptPersistence,
  PreviewMeetingStore,
  type MeetingClock,
  type MeetingDetail,
} from ".";

setFlagsFromString("--expose-gc");
const collect = runInNewContext("gc") as () => void;

const FRAME_MS = 100;
const FRAME_BYTES = 3_200;
const SEGMENT_MS = 10 * 60_000;
const HOUR_MS = 60 * 60_000;
const BASELINE_MS = 5 * 60_000;
const MEETING = "bench-meeting";

// A clock whose timers run when the simulation advances time.
class SimulatedClock implements MeetingClock {
  time = 1_000_000;
  #timers = new Map<number, { at: number; run: () => void }>();
  #next = 1;
  now = (): number => this.time;
  setTimeout = (callback: () => void, ms: number): unknown => {
    const id = this.#next++;
    this.#timers.set(id, { at: this.time + ms, run: callback });
    return id;
  };
  clearTimeout = (handle: unknown): void => void this.#timers.delete(handle as number);
  /** Runs the timers due by `until`, in time order. */
  runDue(until: number): void {
    for (;;) {
      let due: [number, { at: number; run: () => void }] | undefined;
      for (const entry of this.#timers) if (entry[1].at <= until && (!due || entry[1].at < due[1].at)) due = entry;
      if (!due) return;
      this.#timers.delete(due[0]);
      this.time = Math.max(this.time, due[1].at);
      due[1].run();
    }
  }
}

const folder = fs.mkdtempSync(path.join(os.tmpdir(), "murla-meeting-bench-"));
const audioFiles = new Map<number, number>();
const journalFd = fs.openSync(path.join(folder, "journal.jsonl"), "a");

const clock = new SimulatedClock();
const store = new PreviewMeetingStore();
const writer = new MeetingAudioWriter({
  begin: async (_id, index) => void audioFiles.set(index, fs.openSync(path.join(folder, `${index}.wav.partial`), "w")),
  append: async (_id, index, pcmBase64) => void fs.writeSync(audioFiles.get(index)!, Buffer.from(pcmBase64, "base64")),
  finish: async (_id, index) => {
    fs.closeSync(audioFiles.get(index)!);
    audioFiles.delete(index);
  },
  abort: async (_id, index) => {
    fs.closeSync(audioFiles.get(index)!);
    audioFiles.delete(index);
  },
});

let detail: MeetingDetail | null = null;
let checkpoints = new CheckpointWriter({
  store,
  clock,
  ...MEETING_CHECKPOINT_TIMING,
  onPersistentFailure: () => {
    throw new Error("the in-memory store does not fail");
  },
});
const persistence = new MeetingTranscriptPersistence({
  journal: { appendEvent: async (event) => void fs.writeSync(journalFd, `${JSON.stringify(event)}\n`) },
  clock,
  session: {
    status: "recording",
    get detail() {
      return detail;
    },
    updateSegment: (segment) => {
      if (detail)
        detail = {
          ...detail,
          segments: detail.segments.map((s) => (s.segmentIndex === segment.segmentIndex ? segment : s)),
        };
    },
    journalInputSessionId: "bench-input-session",
    get checkpointWriter() {
      return checkpoints;
    },
    renewCheckpointWriter: async () => {
      const old = checkpoints;
      checkpoints = new CheckpointWriter({ store, clock, ...MEETING_CHECKPOINT_TIMING, onPersistentFailure: () => {} });
      await old.dispose();
    },
    stopAttempt: 0,
    stopping: false,
    disposeRequested: false,
    publishQuietly: async () => {},
  },
  pauseForStorageFailure: () => {
    throw new Error("the bench's storage does not fail");
  },
});
const buffer = new AckFrameBuffer();

const settle = () => new Promise<void>((resolve) => setImmediate(resolve));

function heapMb(): number {
  collect();
  return process.memoryUsage().heapUsed / (1024 * 1024);
}

async function main(): Promise<void> {
  const start = clock.time;
  await store.createPlaceholder(
    {
      id: MEETING,
      title: "bench",
      status: "recording",
      startedAt: start,
      durationSec: 0,
      lastCheckpointAt: start,
      audioCaptureEnabled: true,
      inputSessionId: "bench-input-session",
      createdAt: start,
      updatedAt: start,
    },
    {
      id: `${MEETING}-segment-0`,
      meetingId: MEETING,
      segmentIndex: 0,
      startedAt: start,
      startOffsetMs: 0,
      stableText: "",
      draftText: "",
      transcriptRevision: 0,
      status: "draft",
      createdAt: start,
      updatedAt: start,
    },
  );
  detail = await store.get(MEETING);
  await writer.enable({ meetingId: MEETING, segmentIndex: 0, firstFrameSeq: 1, sampleRate: 16_000 });

  let seq = 0;
  let acked = 0;
  let segmentIndex = 0;
  let revision = 0;
  let baseline = 0;
  const pcm = new Uint8Array(FRAME_BYTES).map((_, i) => i & 0xff);
  for (let elapsed = FRAME_MS; elapsed <= HOUR_MS; elapsed += FRAME_MS) {
    clock.runDue(start + elapsed);
    clock.time = start + elapsed;
    seq += 1;
    if (!buffer.push({ seq, pcm: pcm.slice().buffer, byteLength: FRAME_BYTES })) throw new Error("buffer full");

    if (elapsed % SEGMENT_MS === 0 && elapsed < HOUR_MS) {
      segmentIndex += 1;
      const segmentId = `${MEETING}-segment-${segmentIndex}`;
      await checkpoints.flush("rotation");
      await store.checkpoint({
        meetingId: MEETING,
        segmentId,
        segmentIndex,
        startedAt: start + elapsed,
        stableText: "",
        draftText: "",
        transcriptRevision: 0,
        status: "draft",
        sessionStatus: "recording",
        startOffsetMs: elapsed,
        endOffsetMs: elapsed,
        durationSec: elapsed / 1000,
        checkpointAt: clock.time,
      });
      detail = await store.get(MEETING);
      await writer.segmentStarted({ meetingId: MEETING, segmentIndex, firstFrameSeq: seq + 1 });
      revision = 0;
    }
    if (elapsed % 1_000 === 0) {
      const last = seq - 10;
      if (last > acked) {
        const index = segmentIndex;
        await buffer.handleAcknowledgement(acked + 1, last, (frames) =>
          writer.writeAcknowledgedFrames(MEETING, `${MEETING}-segment-${index}`, index, frames),
        );
        acked = last;
      }
    }
    if (elapsed % 500 === 0) {
      revision += 1;
      const words = "word ".repeat(1 + (revision % 40));
      void persistence
        .enqueueMessage({
          type: "meeting_segment_transcript",
          meetingId: MEETING,
          segmentId: `${MEETING}-segment-${segmentIndex}`,
          segmentIndex,
          stableText: words,
          draftText: "draft",
          revision,
          isDefinite: revision % 10 === 0,
          startOffsetMs: segmentIndex * SEGMENT_MS,
          endOffsetMs: elapsed,
        })
        .catch((error: unknown) => {
          throw error;
        });
    }
    if (elapsed % 1_000 === 0) await settle();
    if (elapsed === BASELINE_MS) baseline = heapMb();
  }
  await persistence.whenIdle();
  await checkpoints.seal("finalizing");
  await writer.disable();
  const end = heapMb();
  fs.closeSync(journalFd);
  const written = [...Array(segmentIndex + 1).keys()].reduce(
    (sum, index) => sum + fs.statSync(path.join(folder, `${index}.wav.partial`)).size,
    0,
  );
  fs.rmSync(folder, { recursive: true, force: true });

  console.log(
    `simulated meeting: 60 min, ${seq} frames, ${segmentIndex + 1} segments, ${(written / 1e6).toFixed(1)} MB of audio written`,
  );
  console.log(`heap after 5 min (baseline): ${baseline.toFixed(2)} MB`);
  console.log(`heap after 60 min: ${end.toFixed(2)} MB`);
  console.log(`ratio of the hour to the baseline (flat is 1.0x): ${(end / baseline).toFixed(2)}x`);
}

await main();
