// The audio worklet processor "pcm-processor": converts every render quantum
// of its one input to 16 kHz signed 16-bit PCM on the audio thread, gathers
// the samples into blocks of 20 ms and posts each block as {rms, sampleRate,
// pcm} to the script thread, transferring its buffer. A render quantum is
// 128 frames (under 3 ms), and a message per quantum costs the script thread,
// the sink behind it and the stream's socket several hundred wake-ups a
// second; a 20 ms block is still far below what anyone notices.
// Built as its own file of the web UI (the page's content-security policy
// loads worklets only from the app's own origin).

import { createPcmConverter, TARGET_SAMPLE_RATE } from "./convert";

// The audio worklet global scope is not part of the DOM typings.
declare const sampleRate: number | undefined;
declare function registerProcessor(name: string, processor: new (options?: ProcessorOptions) => unknown): void;
declare class AudioWorkletProcessor {
  readonly port: MessagePort;
  constructor(options?: ProcessorOptions);
}

interface ProcessorOptions {
  readonly processorOptions?: { readonly targetRate?: unknown; readonly inputRate?: unknown };
}

/** Samples of one posted block at the target rate: 20 ms at 16 kHz. */
export const PCM_BLOCK_SAMPLES = 320;

/** What the processor posts for each block of samples. */
export interface PcmWorkletMessage {
  readonly rms: number;
  readonly sampleRate: number;
  readonly pcm?: ArrayBuffer;
}

function positiveNumber(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : undefined;
}

class PCMProcessor extends AudioWorkletProcessor {
  private readonly targetRate: number;
  private readonly converter;
  private block = new Int16Array(PCM_BLOCK_SAMPLES);
  private filled = 0;
  private squares = 0;
  private squaredInputs = 0;

  constructor(options?: ProcessorOptions) {
    super(options);
    const given = options?.processorOptions;
    this.targetRate = positiveNumber(given?.targetRate) ?? TARGET_SAMPLE_RATE;
    const globalRate = typeof sampleRate === "number" ? positiveNumber(sampleRate) : undefined;
    const inputRate = positiveNumber(given?.inputRate) ?? globalRate ?? 48000;
    this.converter = createPcmConverter(inputRate, this.targetRate);
  }

  process(inputs: Float32Array[][]): boolean {
    const channel = inputs[0]?.[0];
    if (channel === undefined || channel.length === 0) return true;
    const { rms, pcm } = this.converter.convert(channel);
    // The block's rms over every input sample of its quanta.
    this.squares += rms * rms * channel.length;
    this.squaredInputs += channel.length;
    if (pcm === null) return true;
    let taken = 0;
    while (taken < pcm.length) {
      const count = Math.min(pcm.length - taken, PCM_BLOCK_SAMPLES - this.filled);
      this.block.set(pcm.subarray(taken, taken + count), this.filled);
      this.filled += count;
      taken += count;
      if (this.filled === PCM_BLOCK_SAMPLES) this.post();
    }
    return true;
  }

  private post(): void {
    const buffer = this.block.buffer as ArrayBuffer;
    const rms = this.squaredInputs > 0 ? Math.sqrt(this.squares / this.squaredInputs) : 0;
    this.port.postMessage({ rms, sampleRate: this.targetRate, pcm: buffer } satisfies PcmWorkletMessage, [buffer]);
    this.block = new Int16Array(PCM_BLOCK_SAMPLES);
    this.filled = 0;
    this.squares = 0;
    this.squaredInputs = 0;
  }
}

registerProcessor("pcm-processor", PCMProcessor);
