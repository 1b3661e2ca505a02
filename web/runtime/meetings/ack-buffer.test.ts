import { describe, expect, it } from "vitest";
import { AckFrameBuffer, MeetingAudioWriter, type MeetingAudioFrame } from ".";

function frame(seq: number, size = 4): MeetingAudioFrame {
  return { seq, pcm: new ArrayBuffer(size), byteLength: size };
}

function bufferWith(seqs: number[], size = 4, maxBytes?: number): AckFrameBuffer {
  const buffer = new AckFrameBuffer(maxBytes);
  for (const seq of seqs) expect(buffer.push(frame(seq, size))).toBe(true);
  return buffer;
}

const seqsOf = (frames: readonly MeetingAudioFrame[]) => frames.map((f) => f.seq);

describe("acknowledgement buffer", () => {
  it.each([0, -1, 1.5, Number.MAX_SAFE_INTEGER + 1, Number.NaN])("refuses the size %s", (size) => {
    expect(() => new AckFrameBuffer(size)).toThrow("invalid_audio_frame_buffer_size");
  });

  it("fills to 960,000 bytes by default and then refuses any further frame without keeping it", () => {
    const buffer = new AckFrameBuffer();
    for (let seq = 1; seq <= 30; seq += 1) expect(buffer.push(frame(seq, 32_000))).toBe(true);
    expect(buffer.byteLength).toBe(960_000);
    expect(buffer.push(frame(31, 2))).toBe(false);
    expect(buffer.byteLength).toBe(960_000);
    expect(buffer.lastFrameSeq).toBe(30);
    expect(buffer.orderedAfter(29).map((f) => f.seq)).toEqual([30]);
    // An empty frame still fits.
    expect(buffer.push(frame(32, 0))).toBe(true);
  });

  it.each([
    ["a repeated sequence number", [1, 2], frame(2), "audio_frame_sequence_not_monotonic"],
    ["a lower sequence number", [5], frame(4), "audio_frame_sequence_not_monotonic"],
    ["a negative sequence number", [], frame(-1), "audio_frame_sequence_not_monotonic"],
    ["a fractional sequence number", [], frame(1.5), "audio_frame_sequence_not_monotonic"],
    [
      "a length that differs from the bytes",
      [],
      { seq: 1, pcm: new ArrayBuffer(4), byteLength: 3 },
      "invalid_audio_frame_length",
    ],
    ["a negative length", [], { seq: 1, pcm: new ArrayBuffer(0), byteLength: -1 }, "invalid_audio_frame_length"],
  ] as const)("refuses %s", (_case, seqs, next, text) => {
    const buffer = bufferWith([...seqs]);
    expect(() => buffer.push(next)).toThrow(text);
  });

  it("keeps its highest sequence number when frames are pruned", () => {
    const buffer = bufferWith([1, 2, 3]);
    buffer.pruneThrough(3);
    expect(buffer.byteLength).toBe(0);
    expect(() => buffer.push(frame(3))).toThrow("audio_frame_sequence_not_monotonic");
    expect(buffer.push(frame(4))).toBe(true);
  });

  it("answers the frames after a sequence number, for sending again after a reconnect", () => {
    const buffer = bufferWith([3, 4, 5, 7]);
    expect(seqsOf(buffer.orderedAfter(0))).toEqual([3, 4, 5, 7]);
    expect(seqsOf(buffer.orderedAfter(4))).toEqual([5, 7]);
    expect(seqsOf(buffer.orderedAfter(6))).toEqual([7]);
    expect(buffer.orderedAfter(7)).toEqual([]);
  });

  it.each([
    ["a complete range", [5, 6, 7, 8], 5, 7, [5, 6, 7]],
    ["one frame", [5, 6], 6, 6, [6]],
    ["a range with a gap", [5, 6, 8], 5, 7, "audio_ack_range_incomplete"],
    ["a range past the last frame", [5, 6], 5, 7, "audio_ack_range_incomplete"],
    ["a range before the first frame", [5, 6], 4, 6, "audio_ack_range_incomplete"],
    ["an empty buffer", [], 1, 1, "audio_ack_range_incomplete"],
    ["a reversed range", [5, 6, 7], 7, 5, "invalid_audio_ack_range"],
  ] as const)("exactRange of %s", (_case, seqs, first, last, expected) => {
    const buffer = bufferWith([...seqs]);
    if (typeof expected === "string") expect(() => buffer.exactRange(first, last)).toThrow(expected);
    else expect(seqsOf(buffer.exactRange(first, last))).toEqual(expected);
  });

  it("prunes the leading frames up to a sequence number and counts their bytes out", () => {
    const buffer = bufferWith([1, 2, 3, 4, 5], 10);
    buffer.pruneThrough(0);
    expect(buffer.byteLength).toBe(50);
    buffer.pruneThrough(2);
    expect(buffer.byteLength).toBe(30);
    expect(seqsOf(buffer.orderedAfter(0))).toEqual([3, 4, 5]);
    buffer.pruneThrough(9);
    expect(buffer.byteLength).toBe(0);
    expect(buffer.orderedAfter(0)).toEqual([]);
  });

  describe("handleAcknowledgement", () => {
    // Each row: buffered frames, acknowledgements applied in order, the
    // frames each one handed to the writer (or the error it failed with),
    // and what stays buffered at the end.
    const table: Array<[string, number[], Array<[number, number]>, Array<number[] | string>, number[]]> = [
      ["a plain range", [1, 2, 3, 4], [[1, 3]], [[1, 2, 3]], [4]],
      [
        "two ranges in a row",
        [1, 2, 3, 4],
        [
          [1, 2],
          [3, 4],
        ],
        [
          [1, 2],
          [3, 4],
        ],
        [],
      ],
      [
        "a range overlapping one already pruned is clamped",
        [1, 2, 3, 4, 5],
        [
          [1, 3],
          [2, 5],
        ],
        [
          [1, 2, 3],
          [4, 5],
        ],
        [],
      ],
      [
        "a range wholly pruned already hands nothing on",
        [1, 2, 3, 4],
        [
          [1, 3],
          [1, 2],
        ],
        [[1, 2, 3]],
        [4],
      ],
      [
        "a repeated range is applied once",
        [1, 2, 3],
        [
          [1, 2],
          [1, 2],
        ],
        [[1, 2]],
        [3],
      ],
      [
        "a clamped range still needs every frame left",
        [1, 2, 3, 5],
        [
          [1, 2],
          [1, 5],
        ],
        [[1, 2], "audio_ack_range_incomplete"],
        [3, 5],
      ],
      ["a range past what was sent is refused", [1, 2], [[1, 4]], ["audio_ack_range_incomplete"], [1, 2]],
      ["a reversed range is refused", [1, 2], [[2, 1]], ["invalid_audio_ack_range"], [1, 2]],
    ];

    it.each(table)("%s", async (_case, seqs, acks, handed, left) => {
      const buffer = bufferWith(seqs);
      const got: Array<number[] | string> = [];
      for (const [first, last] of acks) {
        try {
          await buffer.handleAcknowledgement(first, last, (frames) => {
            got.push(seqsOf(frames));
          });
        } catch (error) {
          got.push((error as Error).message);
        }
      }
      expect(got).toEqual(handed);
      expect(seqsOf(buffer.orderedAfter(-1))).toEqual(left);
    });

    it("waits for the writer before pruning, and keeps the frames when the writer fails", async () => {
      const buffer = bufferWith([1, 2, 3]);
      let release!: () => void;
      const pending = buffer.handleAcknowledgement(1, 2, () => new Promise<void>((resolve) => (release = resolve)));
      await Promise.resolve();
      expect(buffer.byteLength).toBe(12);
      release();
      await pending;
      expect(buffer.byteLength).toBe(4);

      await expect(
        buffer.handleAcknowledgement(3, 3, () => Promise.reject(new Error("会议录音分段未打开"))),
      ).rejects.toThrow("会议录音分段未打开");
      expect(seqsOf(buffer.orderedAfter(0))).toEqual([3]);
    });

    it("hands an acknowledgement that spans a segment boundary to both segments' files", async () => {
      const appended: Array<[number, number]> = [];
      const writer = new MeetingAudioWriter({
        begin: async () => null,
        append: async (_id, index, pcmBase64) => void appended.push([index, atob(pcmBase64).length]),
        finish: async () => null,
        abort: async () => null,
      });
      await writer.enable({ meetingId: "m", segmentIndex: 0, firstFrameSeq: 1, sampleRate: 16000 });
      const buffer = bufferWith([1, 2, 3, 4, 5, 6], 10);
      await buffer.handleAcknowledgement(1, 2, (frames) => writer.writeAcknowledgedFrames("m", "s0", 0, frames));
      await writer.segmentStarted({ meetingId: "m", segmentIndex: 1, firstFrameSeq: 5 });
      // Overlaps frame 2, already written and pruned, and crosses into segment 1.
      await buffer.handleAcknowledgement(2, 6, (frames) => writer.writeAcknowledgedFrames("m", "s1", 1, frames));
      expect(appended).toEqual([
        [0, 20],
        [0, 20],
        [1, 20],
      ]);
      expect(writer.openSegments()).toEqual([1]);
      expect(buffer.byteLength).toBe(0);
    });
  });
});
