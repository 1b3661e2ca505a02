import { describe, expect, it } from "vitest";
import { encodeBase64Chunked, MeetingAudioWriter, type AcknowledgedAudioFrame } from ".";

const MEETING = "m-1";

// File operations that record what they were asked to do, with the bytes of
// every append decoded, and that fail where a test says so.
class FakeAudioFiles {
  readonly calls: string[] = [];
  readonly appended = new Map<number, number[]>();
  readonly failures = new Map<string, string>();
  readonly errors: string[] = [];

  writer(): MeetingAudioWriter {
    return new MeetingAudioWriter({
      begin: (id, index, rate) => this.#op(`begin ${id} ${index} ${rate}`),
      append: (id, index, pcmBase64) => {
        const bytes = Uint8Array.from(atob(pcmBase64), (c) => c.charCodeAt(0));
        const result = this.#op(`append ${id} ${index} ${bytes.length}`);
        return result.then(() => {
          this.appended.set(index, [...(this.appended.get(index) ?? []), ...bytes]);
        });
      },
      finish: (id, index) => this.#op(`finish ${id} ${index}`),
      abort: (id, index) => this.#op(`abort ${id} ${index}`),
      onError: (message) => this.errors.push(message),
    });
  }

  /** Makes the call whose text starts with `prefix` fail (every time). */
  failOn(prefix: string, message = "会议录音过大"): void {
    this.failures.set(prefix, message);
  }

  #op(call: string): Promise<unknown> {
    this.calls.push(call);
    for (const [prefix, message] of this.failures)
      if (call.startsWith(prefix)) return Promise.reject(new Error(message));
    return Promise.resolve(null);
  }
}

/** Frames first…last, each `size` bytes whose value is the low byte of its seq. */
function frames(first: number, last: number, size = 4): AcknowledgedAudioFrame[] {
  const out: AcknowledgedAudioFrame[] = [];
  for (let seq = first; seq <= last; seq += 1) out.push({ seq, pcm: new Uint8Array(size).fill(seq & 0xff).buffer });
  return out;
}

async function enabledAt(files: FakeAudioFiles, firstFrameSeq: number): Promise<MeetingAudioWriter> {
  const writer = files.writer();
  await writer.enable({ meetingId: MEETING, segmentIndex: 0, firstFrameSeq, sampleRate: 16000 });
  return writer;
}

describe("encodeBase64Chunked", () => {
  it("encodes long buffers in standard base64 with padding", () => {
    const bytes = Uint8Array.from({ length: 20_001 }, (_, i) => (i * 7) & 0xff);
    expect(encodeBase64Chunked(bytes)).toBe(Buffer.from(bytes).toString("base64"));
    expect(encodeBase64Chunked(new Uint8Array([0xff]))).toBe("/w==");
  });
});

describe("meeting audio writer", () => {
  it("writes acknowledged audio in batches of at most 32,000 bytes, splitting frames across batches", async () => {
    const files = new FakeAudioFiles();
    const writer = await enabledAt(files, 1);
    await writer.writeAcknowledgedFrames(MEETING, "seg", 0, frames(1, 4, 10_000));
    expect(files.calls).toEqual([`begin ${MEETING} 0 16000`, `append ${MEETING} 0 32000`, `append ${MEETING} 0 8000`]);
    expect(files.appended.get(0)).toEqual(frames(1, 4, 10_000).flatMap((f) => [...new Uint8Array(f.pcm)]));
    await writer.disable();
    expect(files.calls.at(-1)).toBe(`finish ${MEETING} 0`);
    expect(writer.isEnabled()).toBe(false);
  });

  it("skips frames below the segment's first frame and ignores other meetings, unknown segments and a disabled writer", async () => {
    const files = new FakeAudioFiles();
    const writer = files.writer();
    await writer.writeAcknowledgedFrames(MEETING, "seg", 0, frames(1, 3));
    await writer.enable({ meetingId: MEETING, segmentIndex: 0, firstFrameSeq: 5, sampleRate: 16000 });
    await writer.writeAcknowledgedFrames("other", "seg", 0, frames(5, 6));
    await writer.writeAcknowledgedFrames(MEETING, "seg", 3, frames(5, 6));
    await writer.writeAcknowledgedFrames(MEETING, "seg", 0, frames(3, 6));
    expect(files.appended.get(0)).toEqual([5, 5, 5, 5, 6, 6, 6, 6]);
    expect(files.calls.filter((c) => c.startsWith("append"))).toHaveLength(1);
  });

  it("enables once; a second enable for another segment does nothing", async () => {
    const files = new FakeAudioFiles();
    const writer = await enabledAt(files, 1);
    await writer.enable({ meetingId: MEETING, segmentIndex: 4, firstFrameSeq: 9, sampleRate: 48000 });
    expect(files.calls).toEqual([`begin ${MEETING} 0 16000`]);
    expect(writer.openSegments()).toEqual([0]);
  });

  it("closes the previous segment as soon as its last frame is written", async () => {
    const files = new FakeAudioFiles();
    const writer = await enabledAt(files, 1);
    await writer.writeAcknowledgedFrames(MEETING, "seg", 0, frames(1, 99));
    await writer.segmentStarted({ meetingId: MEETING, segmentIndex: 1, firstFrameSeq: 101 });
    expect(writer.openSegments()).toEqual([0, 1]);
    await writer.writeAcknowledgedFrames(MEETING, "seg", 0, frames(100, 100));
    expect(files.calls.slice(-3)).toEqual([`begin ${MEETING} 1 16000`, `append ${MEETING} 0 4`, `finish ${MEETING} 0`]);
    expect(writer.openSegments()).toEqual([1]);
  });

  it("closes the previous segment at once when its last frame was already written", async () => {
    const files = new FakeAudioFiles();
    const writer = await enabledAt(files, 1);
    await writer.writeAcknowledgedFrames(MEETING, "seg", 0, frames(1, 100));
    await writer.segmentStarted({ meetingId: MEETING, segmentIndex: 1, firstFrameSeq: 101 });
    expect(files.calls.slice(-2)).toEqual([`begin ${MEETING} 1 16000`, `finish ${MEETING} 0`]);
    expect(writer.openSegments()).toEqual([1]);
  });

  it("splits an acknowledgement that spans two segments between them", async () => {
    const files = new FakeAudioFiles();
    const writer = await enabledAt(files, 1);
    await writer.writeAcknowledgedFrames(MEETING, "seg", 0, frames(1, 94));
    await writer.segmentStarted({ meetingId: MEETING, segmentIndex: 1, firstFrameSeq: 101 });
    // The service names the new segment for frames 95…105.
    await writer.writeAcknowledgedFrames(MEETING, "seg-1", 1, frames(95, 105));
    expect(files.appended.get(0)?.length).toBe(100 * 4);
    expect(files.appended.get(0)?.slice(-4)).toEqual([100, 100, 100, 100]);
    expect(files.appended.get(1)).toEqual(frames(101, 105).flatMap((f) => [...new Uint8Array(f.pcm)]));
    expect(files.calls).toContain(`finish ${MEETING} 0`);
    expect(writer.openSegments()).toEqual([1]);
  });

  it("aborts a segment that received no audio instead of finishing it", async () => {
    const files = new FakeAudioFiles();
    const writer = await enabledAt(files, 1);
    await writer.segmentStarted({ meetingId: MEETING, segmentIndex: 1, firstFrameSeq: 10 });
    await writer.disable();
    expect(files.calls.filter((c) => !c.startsWith("begin"))).toEqual([`abort ${MEETING} 0`, `abort ${MEETING} 1`]);
    expect(files.calls.some((c) => c.startsWith("finish"))).toBe(false);
  });

  it("ignores a segment start for another meeting, an open index or a disabled writer", async () => {
    const files = new FakeAudioFiles();
    const writer = files.writer();
    await writer.segmentStarted({ meetingId: MEETING, segmentIndex: 1, firstFrameSeq: 10 });
    await writer.enable({ meetingId: MEETING, segmentIndex: 0, firstFrameSeq: 1, sampleRate: 16000 });
    await writer.segmentStarted({ meetingId: "other", segmentIndex: 1, firstFrameSeq: 10 });
    await writer.segmentStarted({ meetingId: MEETING, segmentIndex: 0, firstFrameSeq: 10 });
    expect(files.calls).toEqual([`begin ${MEETING} 0 16000`]);
  });

  it("runs operations in order: an acknowledgement sent during a segment start is written after the segment exists", async () => {
    const files = new FakeAudioFiles();
    const writer = await enabledAt(files, 1);
    const started = writer.segmentStarted({ meetingId: MEETING, segmentIndex: 1, firstFrameSeq: 11 });
    const written = writer.writeAcknowledgedFrames(MEETING, "seg-1", 1, frames(11, 12));
    await Promise.all([started, written]);
    expect(files.calls).toEqual([`begin ${MEETING} 0 16000`, `begin ${MEETING} 1 16000`, `append ${MEETING} 1 8`]);
  });

  it("on a failed append finishes the open segments that hold audio and aborts the empty ones", async () => {
    const files = new FakeAudioFiles();
    const writer = await enabledAt(files, 1);
    await writer.writeAcknowledgedFrames(MEETING, "seg", 0, frames(1, 10));
    await writer.segmentStarted({ meetingId: MEETING, segmentIndex: 1, firstFrameSeq: 21 });
    files.failOn(`append ${MEETING} 0`);
    await expect(writer.writeAcknowledgedFrames(MEETING, "seg", 0, frames(11, 12))).rejects.toThrow("会议录音过大");
    expect(files.calls.slice(-3).sort()).toEqual([
      `abort ${MEETING} 1`,
      `append ${MEETING} 0 8`,
      `finish ${MEETING} 0`,
    ]);
    expect(files.errors).toEqual(["会议录音过大"]);
    expect(writer.isEnabled()).toBe(false);
    expect(writer.openSegments()).toEqual([]);
    // The writer can be enabled again afterwards.
    files.failures.clear();
    await writer.enable({ meetingId: MEETING, segmentIndex: 2, firstFrameSeq: 40, sampleRate: 16000 });
    expect(writer.isEnabled()).toBe(true);
  });

  it("aborts a segment whose finish fails after a failure", async () => {
    const files = new FakeAudioFiles();
    const writer = await enabledAt(files, 1);
    await writer.writeAcknowledgedFrames(MEETING, "seg", 0, frames(1, 2));
    files.failOn(`append`, "disk full");
    files.failOn(`finish`, "rename failed");
    await expect(writer.writeAcknowledgedFrames(MEETING, "seg", 0, frames(3, 3))).rejects.toThrow("disk full");
    expect(files.calls.slice(-2)).toEqual([`finish ${MEETING} 0`, `abort ${MEETING} 0`]);
  });

  it("a failed begin leaves the writer disabled and fails the caller", async () => {
    const files = new FakeAudioFiles();
    files.failOn("begin", "会议分段不存在");
    const writer = files.writer();
    await expect(
      writer.enable({ meetingId: MEETING, segmentIndex: 0, firstFrameSeq: 1, sampleRate: 16000 }),
    ).rejects.toThrow("会议分段不存在");
    expect(writer.isEnabled()).toBe(false);
    expect(files.errors).toEqual(["会议分段不存在"]);
  });

  it("a failed begin of a new segment finishes the earlier one that holds audio", async () => {
    const files = new FakeAudioFiles();
    const writer = await enabledAt(files, 1);
    await writer.writeAcknowledgedFrames(MEETING, "seg", 0, frames(1, 3));
    files.failOn(`begin ${MEETING} 1`, "会议录音分段已存在");
    await expect(writer.segmentStarted({ meetingId: MEETING, segmentIndex: 1, firstFrameSeq: 10 })).rejects.toThrow(
      "会议录音分段已存在",
    );
    expect(files.calls.at(-1)).toBe(`finish ${MEETING} 0`);
    // A failed operation does not block the next one.
    await expect(writer.disable()).resolves.toBeUndefined();
  });

  it("when a finish fails during disable, aborts that segment, still finishes the others and fails", async () => {
    const files = new FakeAudioFiles();
    const writer = await enabledAt(files, 1);
    await writer.writeAcknowledgedFrames(MEETING, "seg", 0, frames(1, 5));
    await writer.segmentStarted({ meetingId: MEETING, segmentIndex: 1, firstFrameSeq: 10 });
    await writer.writeAcknowledgedFrames(MEETING, "seg", 1, frames(10, 11));
    files.failOn(`finish ${MEETING} 0`, "rename failed");
    await expect(writer.disable()).rejects.toThrow("rename failed");
    expect(files.calls.slice(-3)).toEqual([`finish ${MEETING} 0`, `abort ${MEETING} 0`, `finish ${MEETING} 1`]);
    expect(files.errors).toEqual(["rename failed"]);
  });
});
