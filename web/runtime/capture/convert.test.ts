// The 16 kHz converter shared by the audio worklet and the script-thread
// fallback: sample scaling, pass-through, block sizes, and a known sine fed
// block by block (frequency, level, continuity at block boundaries).
import { describe, expect, it } from "vitest";
import { blockRms, createPcmConverter, toInt16Sample } from "./convert";

function sine(rate: number, frequency: number, amplitude: number, seconds: number): Float32Array {
  const out = new Float32Array(Math.round(rate * seconds));
  for (let i = 0; i < out.length; i++) out[i] = amplitude * Math.sin((2 * Math.PI * frequency * i) / rate);
  return out;
}

/** Converts `signal` in blocks of `blockSize`, as the audio engine hands it over, and joins the output. */
function convertInBlocks(
  signal: Float32Array,
  inputRate: number,
  blockSize: number,
): { pcm: Int16Array; blocks: number[] } {
  const converter = createPcmConverter(inputRate);
  const parts: Int16Array[] = [];
  const blocks: number[] = [];
  // The engine reuses one buffer for every block; so does this loop.
  const buffer = new Float32Array(blockSize);
  for (let start = 0; start + blockSize <= signal.length; start += blockSize) {
    buffer.set(signal.subarray(start, start + blockSize));
    const { pcm } = converter.convert(buffer);
    blocks.push(pcm?.length ?? 0);
    if (pcm) parts.push(pcm);
  }
  const joined = new Int16Array(parts.reduce((n, p) => n + p.length, 0));
  let offset = 0;
  for (const p of parts) {
    joined.set(p, offset);
    offset += p.length;
  }
  return { pcm: joined, blocks };
}

/** Magnitude of one frequency in a signal (a single DFT bin). */
function magnitudeAt(pcm: Int16Array, rate: number, frequency: number): number {
  let re = 0;
  let im = 0;
  for (let i = 0; i < pcm.length; i++) {
    const angle = (2 * Math.PI * frequency * i) / rate;
    re += pcm[i]! * Math.cos(angle);
    im -= pcm[i]! * Math.sin(angle);
  }
  return (2 * Math.hypot(re, im)) / pcm.length;
}

describe("16-bit sample scaling", () => {
  it.each([
    [1, 32767],
    [-1, -32768],
    [0.5, 16383],
    [-0.5, -16384],
    [0, 0],
    [1.5, 32767],
    [-7, -32768],
    [0.25, 8191],
  ])("%d becomes %d", (input, expected) => {
    expect(toInt16Sample(input)).toBe(expected);
  });

  it("measures the level with every sample clamped", () => {
    expect(blockRms(Float32Array.from([3, -3, 1, -1]))).toBeCloseTo(1, 12);
    expect(blockRms(Float32Array.from([0.5, -0.5]))).toBeCloseTo(0.5, 12);
    expect(blockRms(new Float32Array(0))).toBe(0);
  });
});

describe("the converter", () => {
  it("passes 16 kHz input through unchanged apart from the 16-bit conversion", () => {
    const converter = createPcmConverter(16000);
    const block = Float32Array.from([0, 0.5, -0.5, 1, -1, 0.25]);
    const { pcm, rms } = converter.convert(block);
    expect(Array.from(pcm!)).toEqual([0, 16383, -16384, 32767, -32768, 8191]);
    expect(rms).toBeCloseTo(blockRms(block), 12);
  });

  it("turns 48 kHz quanta of 128 frames into 42 or 43 samples, 128 over three", () => {
    const { blocks } = convertInBlocks(sine(48000, 440, 0.5, 0.2), 48000, 128);
    expect(new Set(blocks)).toEqual(new Set([42, 43]));
    for (let i = 0; i + 3 <= blocks.length; i += 3) expect(blocks[i]! + blocks[i + 1]! + blocks[i + 2]!).toBe(128);
  });

  it("keeps a short block as its tail and yields nothing for it", () => {
    const converter = createPcmConverter(48000);
    const buffer = Float32Array.from([0.1, 0.2]);
    expect(converter.convert(buffer).pcm).toBeNull();
    buffer.fill(0.9); // the engine reuses its buffer: the kept samples must not change with it
    const { pcm } = converter.convert(Float32Array.from([0.3, 0.4]));
    expect(Array.from(pcm!)).toEqual([toInt16Sample(0.1)]);
  });

  describe.each([44100, 48000])("a sine sampled at %d Hz", (rate) => {
    const amplitude = 0.6;
    const seconds = 1;
    // 128 is the worklet's render quantum, 4096 the fallback's block.
    it.each([128, 4096])("in blocks of %d keeps its frequency and level and has no clicks", (blockSize) => {
      const frequency = 1000;
      const signal = sine(rate, frequency, amplitude, seconds);
      const usable = Math.floor(signal.length / blockSize) * blockSize;
      const { pcm } = convertInBlocks(signal, rate, blockSize);

      // No sample lost or repeated: the output length is the input's duration at 16 kHz.
      expect(Math.abs(pcm.length - (usable * 16000) / rate)).toBeLessThanOrEqual(1);

      // Frequency and level: the energy sits at 1000 Hz with the input's amplitude.
      const peakScale = amplitude * 32767;
      expect(magnitudeAt(pcm, 16000, frequency) / peakScale).toBeCloseTo(1, 2);
      for (const other of [500, 700, 1300, 2000, 3000])
        expect(magnitudeAt(pcm, 16000, other) / peakScale).toBeLessThan(0.01);
      const rms = Math.sqrt(pcm.reduce((s, v) => s + v * v, 0) / pcm.length);
      expect(rms / (peakScale / Math.SQRT2)).toBeCloseTo(1, 2);

      // No clicks: every output sample lies on the sine (within interpolation
      // error and one step of rounding), block boundaries included.
      const ratio = rate / 16000;
      const interpolationError = (amplitude * ((2 * Math.PI * frequency) / rate) ** 2) / 8;
      let worst = 0;
      for (let i = 0; i < pcm.length; i++) {
        const ideal = amplitude * Math.sin((2 * Math.PI * frequency * i * ratio) / rate);
        worst = Math.max(worst, Math.abs(pcm[i]! / 32767 - ideal));
      }
      expect(worst).toBeLessThan(interpolationError + 2 / 32767);
    });

    it("gives the same output whatever the block size", () => {
      const signal = sine(rate, 440, 0.8, 0.5);
      const whole = convertInBlocks(signal.subarray(0, 4096 * 5), rate, 4096 * 5).pcm;
      const quanta = convertInBlocks(signal.subarray(0, 4096 * 5), rate, 128).pcm;
      expect(quanta.length).toBe(whole.length);
      let largest = 0;
      for (let i = 0; i < whole.length; i++) largest = Math.max(largest, Math.abs(whole[i]! - quanta[i]!));
      expect(largest).toBeLessThanOrEqual(1);
    });
  });
});
