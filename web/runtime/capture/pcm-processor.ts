// The audio worklet processor "pcm-processor": converts every render quantum
// of its one input to 16 kHz signed 16-bit PCM on the audio thread and posts
// {rms, sampleRate, pcm} to the script thread, transferring the PCM buffer.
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

/** What the processor posts for each render quantum that has input. */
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
    if (pcm === null) {
      this.port.postMessage({ rms, sampleRate: this.targetRate } satisfies PcmWorkletMessage);
    } else {
      const buffer = pcm.buffer as ArrayBuffer;
      this.port.postMessage({ rms, sampleRate: this.targetRate, pcm: buffer } satisfies PcmWorkletMessage, [buffer]);
    }
    return true;
  }
}

registerProcessor("pcm-processor", PCMProcessor);
