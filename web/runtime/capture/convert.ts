// The conversion of microphone audio to 16 kHz mono signed 16-bit PCM, shared
// by the audio worklet ("pcm-processor") and the script-thread fallback. A
// converter carries the samples it could not use yet and its fractional read
// position from one block to the next, so that no sample is lost or repeated
// at block boundaries.

/** The sample rate every captured block is converted to. */
export const TARGET_SAMPLE_RATE = 16000;

/** One converted block: its level, and the PCM when it produced any sample. */
export interface ConvertedBlock {
  /** Root mean square of the input block, each sample clamped to -1..1 first. */
  readonly rms: number;
  /** Signed 16-bit samples at the target rate, or null when the block yielded none. */
  readonly pcm: Int16Array | null;
}

export interface PcmConverter {
  /** Converts one block of float samples (channel 0) at the converter's input rate. */
  convert(block: Float32Array): ConvertedBlock;
  /** Forgets the carried samples and the fractional position. */
  reset(): void;
  /** Input rate / target rate. */
  readonly ratio: number;
}

/** Clamps to -1..1 and scales: negative values by 32768, others by 32767; the stored value drops the fraction. */
export function toInt16Sample(value: number): number {
  const s = value < -1 ? -1 : value > 1 ? 1 : value;
  return Math.trunc(s < 0 ? s * 32768 : s * 32767);
}

/** Root mean square of a block, each sample clamped to -1..1; 0 for an empty block. */
export function blockRms(block: Float32Array): number {
  if (block.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < block.length; i++) {
    const v = block[i]!;
    const s = v < -1 ? -1 : v > 1 ? 1 : v;
    sum += s * s;
  }
  return Math.sqrt(sum / block.length);
}

/** The largest absolute sample of a PCM block. */
export function pcmPeak(pcm: Int16Array): number {
  let peak = 0;
  for (let i = 0; i < pcm.length; i++) {
    const a = Math.abs(pcm[i]!);
    if (a > peak) peak = a;
  }
  return peak;
}

const EMPTY = new Float32Array(0);

export function createPcmConverter(inputRate: number, targetRate: number = TARGET_SAMPLE_RATE): PcmConverter {
  const ratio = inputRate / targetRate;
  const passThrough = Math.abs(ratio - 1) < 0.0001;
  let tail: Float32Array = EMPTY;
  let phase = 0;

  function merge(block: Float32Array): Float32Array {
    if (tail.length === 0) return block;
    const merged = new Float32Array(tail.length + block.length);
    merged.set(tail, 0);
    merged.set(block, tail.length);
    return merged;
  }

  return {
    ratio,
    reset() {
      tail = EMPTY;
      phase = 0;
    },
    convert(block) {
      const rms = blockRms(block);
      const merged = merge(block);
      if (passThrough) {
        tail = EMPTY;
        phase = 0;
        if (merged.length === 0) return { rms, pcm: null };
        const pcm = new Int16Array(merged.length);
        for (let i = 0; i < merged.length; i++) pcm[i] = toInt16Sample(merged[i]!);
        return { rms, pcm };
      }
      const available = merged.length - phase;
      const outLen = Math.floor(available / ratio);
      if (outLen <= 0) {
        // The block is kept whole: it may be the caller's buffer, which is reused.
        tail = merged === block ? block.slice() : merged;
        return { rms, pcm: null };
      }
      const last = merged.length - 1;
      const pcm = new Int16Array(outLen);
      for (let i = 0; i < outLen; i++) {
        const pos = phase + i * ratio;
        const index = Math.floor(pos);
        const weight = pos - index;
        const a = merged[index]!;
        const b = merged[index + 1 > last ? last : index + 1]!;
        pcm[i] = toInt16Sample(a + (b - a) * weight);
      }
      const consumed = phase + outLen * ratio;
      const whole = Math.floor(consumed);
      phase = consumed - whole;
      // A copy: the input block belongs to the audio engine and is reused.
      tail = whole >= merged.length ? EMPTY : merged.slice(whole);
      return { rms, pcm };
    },
  };
}
