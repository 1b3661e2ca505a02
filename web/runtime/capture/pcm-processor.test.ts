// The audio worklet processor in a stand-in of the worklet scope: render
// quanta in, 20 ms blocks out, every converted sample kept across the block
// boundaries.
import { beforeAll, describe, expect, it } from "vitest";
import { createPcmConverter } from "./convert";
import type { PcmWorkletMessage } from "./pcm-processor";

interface Processor {
  port: { postMessage(message: PcmWorkletMessage, transfer?: Transferable[]): void };
  process(inputs: Float32Array[][]): boolean;
}
type ProcessorClass = new (options?: unknown) => Processor;

let PCMProcessor: ProcessorClass;
let blockSamples = 0;

beforeAll(async () => {
  const scope = globalThis as Record<string, unknown>;
  scope.sampleRate = 48000;
  scope.AudioWorkletProcessor = class {
    readonly port = { postMessage: (_message: unknown) => undefined };
  };
  scope.registerProcessor = (name: string, processor: ProcessorClass) => {
    if (name === "pcm-processor") PCMProcessor = processor;
  };
  ({ PCM_BLOCK_SAMPLES: blockSamples } = await import("./pcm-processor"));
});

function quanta(count: number, inputRate: number): Float32Array[] {
  return Array.from({ length: count }, (_, q) =>
    Float32Array.from({ length: 128 }, (_, i) => Math.sin(((q * 128 + i) / inputRate) * 2 * Math.PI * 440) * 0.5),
  );
}

function run(inputRate: number, input: Float32Array[]) {
  const processor = new PCMProcessor({ processorOptions: { targetRate: 16000, inputRate } });
  const posted: PcmWorkletMessage[] = [];
  const transferred: boolean[] = [];
  processor.port.postMessage = (message, transfer) => {
    posted.push(message);
    transferred.push(transfer?.[0] === message.pcm);
  };
  for (const quantum of input) expect(processor.process([[quantum]])).toBe(true);
  return { posted, transferred };
}

describe("pcm-processor", () => {
  it.each([48000, 44100, 16000])(
    "posts full 20 ms blocks at %i Hz holding exactly what one conversion of the whole input gives",
    (inputRate) => {
      const input = quanta(200, inputRate);
      const { posted, transferred } = run(inputRate, input);
      const whole = createPcmConverter(inputRate, 16000);
      const expected: number[] = [];
      for (const quantum of input) expected.push(...(whole.convert(quantum).pcm ?? []));

      expect(blockSamples).toBe(320);
      expect(posted.length).toBe(Math.floor(expected.length / 320));
      expect(posted.every((m) => m.sampleRate === 16000 && m.pcm?.byteLength === 640)).toBe(true);
      expect(transferred.every(Boolean)).toBe(true);
      const samples = posted.flatMap((m) => Array.from(new Int16Array(m.pcm!)));
      expect(samples).toEqual(expected.slice(0, samples.length));
      // A 0.5 sine: its rms is 0.5 / sqrt(2).
      expect(posted[1]!.rms).toBeCloseTo(0.5 / Math.SQRT2, 2);
    },
  );

  it("posts nothing for a quantum without input", () => {
    const { posted } = run(48000, [new Float32Array(0)]);
    expect(posted).toEqual([]);
  });
});
