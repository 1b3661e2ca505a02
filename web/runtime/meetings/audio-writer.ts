// The meeting audio writer: turns the audio frames that the speech service
// has acknowledged into one WAV file per segment (written natively), in
// batches of at most 32,000 bytes. Its operations run strictly one after
// another on a serial chain, so an acknowledgement that arrives while a new
// segment is being opened is written after that segment exists.
//
// A failed file operation disables the writer. The segments that were open
// are then finished when they hold audio (keeping what was acknowledged and
// written so far) and aborted when they hold none.

import {
  meetingAudioAbort,
  meetingAudioAppend,
  meetingAudioBegin,
  meetingAudioFinish,
} from "../../shell/native-bridge";
import { bytesToBase64 } from "../journal/base64";
import type {
  AcknowledgedAudioFrame,
  MeetingAudioEnableInput,
  MeetingAudioOperations,
  MeetingAudioSegmentStart,
  MeetingAudioWriterOptions,
  MeetingAudioWriterPort,
} from "./types";
import { errorText } from "../../shell/error-text";

/** One second of 16 kHz, 16-bit mono audio. */
export const MEETING_AUDIO_BATCH_BYTES = 32_000;
export const MEETING_AUDIO_DEFAULT_SAMPLE_RATE = 16_000;

/** Standard base64 with "=" padding, built in slices of 8192 bytes. */
export const encodeBase64Chunked = bytesToBase64;

interface OpenSegment {
  readonly segmentIndex: number;
  readonly firstFrameSeq: number;
  writtenBytes: number;
  /** Known once the next segment has started. */
  lastFrameSeq?: number;
  lastWrittenFrameSeq?: number;
}

const defaultOperations: MeetingAudioOperations = Object.freeze({
  begin: meetingAudioBegin,
  append: meetingAudioAppend,
  finish: meetingAudioFinish,
  abort: meetingAudioAbort,
});

export class MeetingAudioWriter implements MeetingAudioWriterPort {
  readonly #ops: MeetingAudioOperations;
  readonly #onError?: (message: string) => void;
  #enabled = false;
  #meetingId = "";
  #sampleRate = MEETING_AUDIO_DEFAULT_SAMPLE_RATE;
  readonly #open = new Map<number, OpenSegment>();
  #chain: Promise<unknown> = Promise.resolve();

  constructor(options: MeetingAudioWriterOptions = {}) {
    this.#ops = {
      begin: options.begin ?? defaultOperations.begin,
      append: options.append ?? defaultOperations.append,
      finish: options.finish ?? defaultOperations.finish,
      abort: options.abort ?? defaultOperations.abort,
    };
    this.#onError = options.onError;
  }

  isEnabled(): boolean {
    return this.#enabled;
  }

  /** Indexes of the segments whose files are open, ascending. */
  openSegments(): number[] {
    return [...this.#open.keys()].sort((a, b) => a - b);
  }

  enable(input: MeetingAudioEnableInput): Promise<void> {
    return this.#serial(async () => {
      if (this.#enabled) return;
      try {
        await this.#ops.begin(input.meetingId, input.segmentIndex, input.sampleRate);
      } catch (error) {
        return this.#fail(error);
      }
      this.#enabled = true;
      this.#meetingId = input.meetingId;
      this.#sampleRate = input.sampleRate;
      this.#open.set(input.segmentIndex, {
        segmentIndex: input.segmentIndex,
        firstFrameSeq: input.firstFrameSeq,
        writtenBytes: 0,
      });
    });
  }

  disable(): Promise<void> {
    return this.#serial(async () => {
      if (!this.#enabled && this.#open.size === 0) return;
      this.#enabled = false;
      const taken = this.#takeAll();
      for (const [i, entry] of taken.entries()) {
        try {
          await this.#close(entry);
        } catch (error) {
          this.#onError?.(errorText(error));
          // The segment whose close failed loses its partial file; those not
          // yet closed keep what they hold.
          await this.#ignoring(this.#ops.abort(this.#meetingId, entry.segmentIndex));
          await this.#settleAfterFailure(taken.slice(i + 1));
          throw error;
        }
      }
    });
  }

  segmentStarted(input: MeetingAudioSegmentStart): Promise<void> {
    return this.#serial(async () => {
      if (!this.#enabled || input.meetingId !== this.#meetingId || this.#open.has(input.segmentIndex)) return;
      try {
        let previous: OpenSegment | undefined;
        for (const entry of this.#open.values()) {
          if (
            entry.firstFrameSeq < input.firstFrameSeq &&
            (!previous || entry.firstFrameSeq > previous.firstFrameSeq)
          ) {
            previous = entry;
          }
        }
        if (previous) previous.lastFrameSeq = input.firstFrameSeq - 1;
        await this.#ops.begin(this.#meetingId, input.segmentIndex, this.#sampleRate);
        this.#open.set(input.segmentIndex, {
          segmentIndex: input.segmentIndex,
          firstFrameSeq: input.firstFrameSeq,
          writtenBytes: 0,
        });
        if (previous && (previous.lastWrittenFrameSeq ?? -1) >= (previous.lastFrameSeq ?? Infinity)) {
          await this.#close(previous);
          this.#open.delete(previous.segmentIndex);
        }
      } catch (error) {
        return this.#fail(error);
      }
    });
  }

  /**
   * Writes acknowledged frames (ascending, without gaps) into the open
   * segments they belong to by sequence number. An acknowledgement that
   * spans a segment boundary is split: the frames up to a segment's last
   * frame go to that segment, the rest to the next. Frames that belong to no
   * open segment (acknowledged before the writer was enabled, or below the
   * first segment's first frame) are skipped. The segment id is not used.
   */
  writeAcknowledgedFrames(
    meetingId: string,
    _segmentId: string,
    segmentIndex: number,
    frames: readonly AcknowledgedAudioFrame[],
  ): Promise<void> {
    return this.#serial(async () => {
      if (!this.#enabled || meetingId !== this.#meetingId || !this.#open.has(segmentIndex)) return;
      try {
        const entries = [...this.#open.values()].sort((a, b) => a.firstFrameSeq - b.firstFrameSeq);
        for (const entry of entries) {
          const kept = frames.filter(
            (frame) =>
              frame.seq >= entry.firstFrameSeq && (entry.lastFrameSeq === undefined || frame.seq <= entry.lastFrameSeq),
          );
          const lastKept = kept.at(-1);
          if (!lastKept) continue;
          await this.#write(entry, kept);
          entry.lastWrittenFrameSeq = lastKept.seq;
          if (entry.lastFrameSeq !== undefined && entry.lastWrittenFrameSeq >= entry.lastFrameSeq) {
            await this.#close(entry);
            this.#open.delete(entry.segmentIndex);
          }
        }
      } catch (error) {
        return this.#fail(error);
      }
    });
  }

  /** Copies the frames' bytes into batches of at most 32,000 bytes and appends each. */
  async #write(entry: OpenSegment, frames: readonly AcknowledgedAudioFrame[]): Promise<void> {
    let batch = new Uint8Array(MEETING_AUDIO_BATCH_BYTES);
    let filled = 0;
    const send = async (): Promise<void> => {
      await this.#ops.append(this.#meetingId, entry.segmentIndex, encodeBase64Chunked(batch.subarray(0, filled)));
      entry.writtenBytes += filled;
      batch = new Uint8Array(MEETING_AUDIO_BATCH_BYTES);
      filled = 0;
    };
    for (const frame of frames) {
      const bytes = new Uint8Array(frame.pcm);
      let offset = 0;
      while (offset < bytes.length) {
        const take = Math.min(bytes.length - offset, MEETING_AUDIO_BATCH_BYTES - filled);
        batch.set(bytes.subarray(offset, offset + take), filled);
        filled += take;
        offset += take;
        if (filled === MEETING_AUDIO_BATCH_BYTES) await send();
      }
    }
    if (filled > 0) await send();
  }

  /** Finishes a segment that holds audio; aborts one that holds none, so no empty file is recorded. */
  async #close(entry: OpenSegment): Promise<void> {
    if (entry.writtenBytes > 0) await this.#ops.finish(this.#meetingId, entry.segmentIndex);
    else await this.#ops.abort(this.#meetingId, entry.segmentIndex);
  }

  /**
   * After a failure: every segment is finished when it holds audio (aborted
   * when that fails too) and aborted when it holds none; outcomes are ignored.
   */
  async #settleAfterFailure(entries: readonly OpenSegment[]): Promise<void> {
    await Promise.all(
      entries.map(async (entry) => {
        try {
          await this.#close(entry);
        } catch {
          if (entry.writtenBytes > 0) await this.#ignoring(this.#ops.abort(this.#meetingId, entry.segmentIndex));
        }
      }),
    );
  }

  async #fail(error: unknown): Promise<never> {
    this.#enabled = false;
    this.#onError?.(errorText(error));
    await this.#settleAfterFailure(this.#takeAll());
    throw error;
  }

  #takeAll(): OpenSegment[] {
    const taken = [...this.#open.values()].sort((a, b) => a.segmentIndex - b.segmentIndex);
    this.#open.clear();
    return taken;
  }

  async #ignoring(operation: Promise<unknown>): Promise<void> {
    try {
      await operation;
    } catch {
      // The outcome does not change what the caller is told.
    }
  }

  #serial<T>(operation: () => Promise<T>): Promise<T> {
    const run = this.#chain.then(operation, operation);
    this.#chain = run.catch(() => undefined);
    return run;
  }
}
