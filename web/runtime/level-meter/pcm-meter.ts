// The overlay's level meter: bar heights from blocks of 16-bit PCM.
//
// An automatic gain follows the recent peak level (fast up, slow down), so a
// quiet speaker still fills the meter after a few blocks; each bar shows the
// RMS of its own slice of the block through a tanh soft clip, the outer bars
// are a little shorter than the centre, and each bar's height moves towards
// its target with separate attack and decay factors between blocks.

export interface LevelMeterOptions {
  /** Number of bars. */
  readonly barCount: number;
  /** Smallest bar height in pixels. */
  readonly minHeight: number;
  /** Tallest bar height in pixels. */
  readonly maxHeight: number;
  /** Fraction of the way a rising bar moves towards its target per block. */
  readonly attack: number;
  /** Fraction of the way a falling bar moves towards its target per block. */
  readonly decay: number;
  /** How much the outermost bars are shortened relative to the centre. */
  readonly centerShape: number;
  /** Level that the followed peak is scaled to. */
  readonly gainTarget: number;
  /** Factor inside the tanh soft clip. */
  readonly softClip: number;
}

export const DEFAULT_LEVEL_METER_OPTIONS: LevelMeterOptions = Object.freeze({
  barCount: 24,
  minHeight: 2,
  maxHeight: 18,
  attack: 0.45,
  decay: 0.12,
  centerShape: 0.15,
  gainTarget: 0.7,
  softClip: 1.5,
});

/** What the meter keeps between blocks. */
export interface LevelMeterState {
  prevHeights: number[];
  peakLevel: number;
}

/** The peak level a fresh or reset meter starts from. */
export const INITIAL_PEAK_LEVEL = 0.05;
/** The followed peak stays within these bounds. */
export const PEAK_LEVEL_MIN = 0.02;
export const PEAK_LEVEL_MAX = 0.5;
/** Share of the distance the peak moves per block when the level is above it, and when below. */
export const PEAK_RISE = 0.3;
export const PEAK_FALL = 0.005;

export function createLevelMeterState(): LevelMeterState {
  return { prevHeights: [], peakLevel: INITIAL_PEAK_LEVEL };
}

/** Every bar back to `minHeight`, the peak back to its start value. */
export function resetLevelMeter(
  state: LevelMeterState,
  barCount: number = DEFAULT_LEVEL_METER_OPTIONS.barCount,
  minHeight: number = DEFAULT_LEVEL_METER_OPTIONS.minHeight,
): void {
  state.prevHeights = new Array<number>(barCount).fill(minHeight);
  state.peakLevel = INITIAL_PEAK_LEVEL;
}

/** The peak after one block of level `rms`: fast towards a louder level, slowly towards a quieter one. */
export function followPeak(peak: number, rms: number): number {
  const next = rms > peak ? peak + (rms - peak) * PEAK_RISE : peak + (rms - peak) * PEAK_FALL;
  return Math.min(PEAK_LEVEL_MAX, Math.max(PEAK_LEVEL_MIN, next));
}

/** One smoothing step from `previous` towards `target`. */
export function smoothHeight(previous: number, target: number, attack: number, decay: number): number {
  return previous + (target - previous) * (target > previous ? attack : decay);
}

/** RMS of `read(i)` for i in [start, end), divided by at least one value. */
export function rmsOf(read: (i: number) => number, start: number, end: number): number {
  let sum = 0;
  for (let i = start; i < end; i++) {
    const v = read(i);
    sum += v * v;
  }
  return Math.sqrt(sum / Math.max(1, end - start));
}

/**
 * Feeds one block of signed 16-bit samples to the meter and answers the new
 * bar heights (a copy: the state keeps its own list). An empty block answers
 * the previous heights and leaves the peak alone.
 */
export function computeLevelBars(
  samples: ArrayLike<number>,
  state: LevelMeterState,
  options: Partial<LevelMeterOptions> = {},
): number[] {
  const o: LevelMeterOptions = { ...DEFAULT_LEVEL_METER_OPTIONS, ...options };
  const barCount = Math.max(0, Math.floor(o.barCount));
  if (state.prevHeights.length !== barCount) state.prevHeights = new Array<number>(barCount).fill(o.minHeight);

  const length = samples.length;
  if (length === 0 || barCount === 0) return state.prevHeights.slice();

  const read = (i: number) => (samples[i] ?? 0) / 32768;
  state.peakLevel = followPeak(state.peakLevel, rmsOf(read, 0, length));

  const gain = o.gainTarget / state.peakLevel;
  const slice = Math.max(1, Math.floor(length / barCount));
  const centre = (barCount - 1) / 2;
  for (let r = 0; r < barCount; r++) {
    const start = Math.min(r * slice, length);
    const end = r === barCount - 1 ? length : Math.min(r * slice + slice, length);
    const level = rmsOf(read, start, Math.max(start, end)) * gain;
    const soft = Math.tanh(level * o.softClip);
    const distance = Math.abs(r - centre) / Math.max(1, centre);
    const shape = Math.max(0.7, 1 - distance * o.centerShape);
    const target = Math.max(o.minHeight, soft * o.maxHeight * shape);
    state.prevHeights[r] = smoothHeight(state.prevHeights[r] ?? o.minHeight, target, o.attack, o.decay);
  }
  return state.prevHeights.slice();
}
