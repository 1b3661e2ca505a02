// The audio of the tap before the page's own capture runs. The native side
// opens the default microphone at the tap that starts a dictation; the page's
// capture needs a few hundred milliseconds (seconds on a busy machine) to
// deliver its first block. Once it has a head of its own blocks, the join
// hands that head to the native side, which answers its audio before the
// head's first sample (found by matching the head against what it recorded);
// that audio goes to the consumer first, in blocks of 20 ms, then the held
// blocks, then every later block as it comes. Whatever goes wrong (nothing
// recorded, no match, a slow answer) the page's own blocks go on unchanged.

import { logDiagnostic } from "../diagnostics";
import type { PcmConsumer } from "./capture";
import { errorText } from "../../shell/error-text";

/** The native early capture, as the join needs it. */
export interface EarlyAudioSource {
  /** The early audio before `head`'s first sample; rejects with the reason when there is none. */
  take(head: Int16Array): Promise<Int16Array>;
  /** Stops the early capture and forgets its audio. */
  drop(): Promise<void>;
}

/** The head the join is found with: 160 ms of the page's audio. */
export const EARLY_HEAD_SAMPLES = 2560;
/** Samples of each early block handed on: 20 ms. */
export const EARLY_BLOCK_SAMPLES = 320;
/**
 * The page's blocks wait at most this long for the native answer. Waiting
 * loses nothing (the blocks are held), giving up loses the words said from
 * the tap on: on a starved machine the answer takes more than half a second.
 */
export const EARLY_TAKE_TIMEOUT_MS = 2000;
/** The reason logged when the answer did not come in time. */
export const EARLY_TAKE_TIMEOUT = "early_capture_take_timeout";

export interface EarlyJoin {
  /** What the page's capture delivers its blocks to. */
  readonly consumer: PcmConsumer;
  /**
   * Asks for the early audio with whatever head there is (or drops it when
   * there is none yet) and settles once every held block has been delivered.
   */
  finish(): Promise<void>;
}

type Phase = "holding" | "taking" | "passing";

export function createEarlyJoin(
  source: EarlyAudioSource,
  deliver: PcmConsumer,
  timeoutMs: number = EARLY_TAKE_TIMEOUT_MS,
): EarlyJoin {
  let phase: Phase = "holding";
  let held: ArrayBuffer[] = [];
  let heldSamples = 0;
  let settled: Promise<void> = Promise.resolve();

  const release = (early: Int16Array | null): void => {
    phase = "passing";
    if (early !== null) {
      for (let start = 0; start < early.length; start += EARLY_BLOCK_SAMPLES) {
        deliver(early.slice(start, start + EARLY_BLOCK_SAMPLES).buffer as ArrayBuffer);
      }
    }
    const blocks = held;
    held = [];
    heldSamples = 0;
    for (const block of blocks) deliver(block);
  };

  const head = (): Int16Array => {
    const length = Math.min(heldSamples, EARLY_HEAD_SAMPLES);
    const out = new Int16Array(length);
    let filled = 0;
    for (const block of held) {
      if (filled >= length) break;
      const samples = new Int16Array(block, 0, Math.floor(block.byteLength / 2));
      const count = Math.min(samples.length, length - filled);
      out.set(samples.subarray(0, count), filled);
      filled += count;
    }
    return out;
  };

  const take = (): Promise<void> => {
    phase = "taking";
    const asked = head();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error(EARLY_TAKE_TIMEOUT)), timeoutMs);
    });
    return Promise.race([source.take(asked), late])
      .then(
        (early) => {
          logDiagnostic("info", "audio", "早期音频已接入", {
            samples: early.length,
            headSamples: asked.length,
            heldBlocks: held.length,
          });
          release(early);
        },
        (error: unknown) => {
          logDiagnostic("warn", "audio", "早期音频未接入", { reason: errorText(error), headSamples: asked.length });
          release(null);
        },
      )
      .finally(() => clearTimeout(timer));
  };

  return {
    consumer(pcm) {
      if (phase === "passing") {
        deliver(pcm);
        return;
      }
      held.push(pcm);
      heldSamples += Math.floor(pcm.byteLength / 2);
      if (phase === "holding" && heldSamples >= EARLY_HEAD_SAMPLES) settled = take();
    },
    finish() {
      if (phase === "holding") {
        if (held.length === 0) {
          phase = "passing";
          return source.drop().catch(() => undefined);
        }
        settled = take();
      }
      return settled;
    },
  };
}
