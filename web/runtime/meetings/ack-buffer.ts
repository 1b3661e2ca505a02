// The acknowledgement buffer: every audio frame sent to the speech service
// stays here until the service acknowledges it, so that it can be sent again
// after a reconnect and written to the meeting's audio file once
// acknowledged. The byte budget bounds unacknowledged audio; a full buffer
// refuses the frame (the controller then pauses the meeting).

import type { AckFrameBufferPort, MeetingAudioFrame } from "./types";

/** 30 seconds of 16 kHz, 16-bit mono audio. */
export const DEFAULT_ACK_BUFFER_BYTES = 960_000;

export const AckFrameBufferErrors = Object.freeze({
  invalidSize: "invalid_audio_frame_buffer_size",
  notMonotonic: "audio_frame_sequence_not_monotonic",
  invalidLength: "invalid_audio_frame_length",
  invalidRange: "invalid_audio_ack_range",
  incompleteRange: "audio_ack_range_incomplete",
});

export class AckFrameBuffer implements AckFrameBufferPort {
  readonly maxBytes: number;
  #frames: MeetingAudioFrame[] = [];
  /** Index of the first frame still buffered; pruning advances it instead of shifting the array. */
  #head = 0;
  #bufferedBytes = 0;
  #lastFrameSeq = -1;
  /** Highest sequence number removed by pruning; −1 before any. */
  #prunedThroughSeq = -1;

  constructor(maxBytes: number = DEFAULT_ACK_BUFFER_BYTES) {
    if (!Number.isSafeInteger(maxBytes) || maxBytes <= 0) throw new Error(AckFrameBufferErrors.invalidSize);
    this.maxBytes = maxBytes;
  }

  get byteLength(): number {
    return this.#bufferedBytes;
  }

  /** The highest sequence number ever accepted (−1 at the start); pruning does not lower it. */
  get lastFrameSeq(): number {
    return this.#lastFrameSeq;
  }

  push(frame: MeetingAudioFrame): boolean {
    if (!Number.isSafeInteger(frame.seq) || frame.seq < 0 || frame.seq <= this.#lastFrameSeq) {
      throw new Error(AckFrameBufferErrors.notMonotonic);
    }
    if (!(frame.byteLength >= 0) || frame.byteLength !== frame.pcm.byteLength) {
      throw new Error(AckFrameBufferErrors.invalidLength);
    }
    if (this.#bufferedBytes + frame.byteLength > this.maxBytes) return false;
    this.#frames.push(frame);
    this.#bufferedBytes += frame.byteLength;
    this.#lastFrameSeq = frame.seq;
    return true;
  }

  /** The buffered frames with a greater sequence number, in order (what a reconnect sends again). */
  orderedAfter(seq: number): MeetingAudioFrame[] {
    const start = this.#firstIndexAbove(seq);
    return this.#frames.slice(start);
  }

  /** The buffered frames first…last; all of them must be there, without a gap. */
  exactRange(first: number, last: number): MeetingAudioFrame[] {
    if (last < first) throw new Error(AckFrameBufferErrors.invalidRange);
    const start = this.#firstIndexAbove(first - 1);
    const range: MeetingAudioFrame[] = [];
    let expected = first;
    for (const frame of this.#frames.slice(start)) {
      if (frame.seq > last) break;
      if (frame.seq !== expected) throw new Error(AckFrameBufferErrors.incompleteRange);
      range.push(frame);
      expected += 1;
    }
    if (expected !== last + 1) throw new Error(AckFrameBufferErrors.incompleteRange);
    return range;
  }

  /** Drops the leading frames whose sequence number is at most seq. */
  pruneThrough(seq: number): void {
    for (let frame = this.#frames[this.#head]; frame && frame.seq <= seq; frame = this.#frames[this.#head]) {
      this.#bufferedBytes -= frame.byteLength;
      this.#prunedThroughSeq = frame.seq;
      this.#head += 1;
    }
    // Compact once the dropped prefix outweighs what is left, so pruning
    // stays linear in the frames pruned.
    if (this.#head > 0 && this.#head * 2 >= this.#frames.length) {
      this.#frames = this.#frames.slice(this.#head);
      this.#head = 0;
    }
  }

  /**
   * Hands the acknowledged frames first…last to `writer`, waits for it, then
   * drops them. The part of the range that was already pruned (an
   * acknowledgement overlapping an earlier one) is left out rather than
   * refused; a range wholly pruned already hands nothing on. Of what is still
   * to be acknowledged every frame must be buffered.
   */
  async handleAcknowledgement(
    first: number,
    last: number,
    writer: (frames: readonly MeetingAudioFrame[]) => Promise<void> | void,
  ): Promise<void> {
    if (last < first) throw new Error(AckFrameBufferErrors.invalidRange);
    const from = Math.max(first, this.#prunedThroughSeq + 1);
    if (from > last) return;
    const frames = this.exactRange(from, last);
    await writer(frames);
    this.pruneThrough(last);
  }

  #firstIndexAbove(seq: number): number {
    // Binary search over the live part: sequence numbers ascend.
    let low = this.#head;
    let high = this.#frames.length;
    while (low < high) {
      const mid = (low + high) >>> 1;
      if ((this.#frames[mid]?.seq ?? Infinity) <= seq) low = mid + 1;
      else high = mid;
    }
    return low;
  }
}
