import { beforeEach, describe, expect, it } from "vitest";
import {
  computeLevelBars,
  createLevelMeterState,
  drawLevelCanvas,
  normalizeOverlayWidth,
  overlayWidthPresets,
  resetLevelCanvas,
  resetLevelMeter,
  type LevelCanvasContext,
} from ".";

const block = (length: number, sample: (i: number) => number) => Int16Array.from({ length }, (_, i) => sample(i));
const silence = (length: number) => block(length, () => 0);
const fullScale = (length: number) => block(length, () => 32767);
/** A 440 Hz sine at 16 kHz with the given peak amplitude (1 = full scale). */
const sine = (length: number, amplitude: number) =>
  block(length, (i) => Math.round(amplitude * 32767 * Math.sin((2 * Math.PI * 440 * i) / 16000)));

/** The taper of bar r of n: the outer bars are up to 15% shorter than the centre. */
const taper = (r: number, n: number) => {
  const centre = (n - 1) / 2;
  return Math.max(0.7, 1 - (Math.abs(r - centre) / Math.max(1, centre)) * 0.15);
};

describe("computeLevelBars", () => {
  it.each([12, 18, 24])("keeps every bar at its smallest height on silence (%i bars)", (barCount) => {
    const state = createLevelMeterState();
    const bars = computeLevelBars(silence(1600), state, { barCount });
    expect(bars).toEqual(new Array(barCount).fill(2));
    // The peak sinks by 0.5% of its distance to the silent level.
    expect(state.peakLevel).toBeCloseTo(0.05 - 0.05 * 0.005, 12);
  });

  it.each([12, 18, 24])(
    "moves every bar 45%% of the way towards about the full height on a full-scale block (%i bars)",
    (barCount) => {
      const state = createLevelMeterState();
      resetLevelMeter(state, barCount);
      const bars = computeLevelBars(fullScale(1600), state, { barCount });
      const rms = 32767 / 32768;
      const peak = 0.05 + (rms - 0.05) * 0.3;
      expect(state.peakLevel).toBeCloseTo(0.335, 3);
      expect(state.peakLevel).toBeCloseTo(peak, 12);
      const soft = Math.tanh(rms * (0.7 / peak) * 1.5);
      expect(soft).toBeGreaterThan(0.99);
      expect(bars).toHaveLength(barCount);
      bars.forEach((height, r) => expect(height).toBeCloseTo(2 + (soft * 18 * taper(r, barCount) - 2) * 0.45, 9));
      // The ends are the shortest bars, 85% of the centre's target.
      expect(bars[0]).toBeCloseTo(bars[barCount - 1]!, 12);
      expect(bars[0]!).toBeLessThan(bars[Math.floor(barCount / 2)]!);
    },
  );

  it.each([12, 18, 24])("settles a steady sine where the gain scales its level to 0.7 (%i bars)", (barCount) => {
    const state = createLevelMeterState();
    const first = computeLevelBars(sine(1600, 0.5), state, { barCount });
    // One block: the peak moves 30% of the way up to the sine's RMS (0.5 / sqrt 2).
    expect(state.peakLevel).toBeCloseTo(0.05 + (0.5 / Math.SQRT2 - 0.05) * 0.3, 3);
    expect(first.every((h) => h > 2 && h < 18)).toBe(true);

    let bars = first;
    for (let i = 0; i < 80; i++) bars = computeLevelBars(sine(1600, 0.5), state, { barCount });
    expect(state.peakLevel).toBeCloseTo(0.5 / Math.SQRT2, 2);
    // Each slice has the block's RMS, so the settled level is the gain target.
    const settled = Math.tanh(0.7 * 1.5) * 18;
    bars.forEach((height, r) => expect(height).toBeCloseTo(settled * taper(r, barCount), 0));
  });

  it("answers the previous heights for an empty block and leaves the peak alone", () => {
    const state = createLevelMeterState();
    const loud = computeLevelBars(fullScale(480), state);
    const peak = state.peakLevel;
    const again = computeLevelBars(new Int16Array(0), state);
    expect(again).toEqual(loud);
    expect(state.peakLevel).toBe(peak);
    // The answer is a copy: changing it does not change the meter.
    again[0] = 99;
    expect(computeLevelBars([], state)[0]).toBe(loud[0]);
  });

  it("lets the peak sink by 0.5% of the distance per silent block, never below 0.02", () => {
    const state = createLevelMeterState();
    for (let i = 0; i < 20; i++) computeLevelBars(fullScale(480), state);
    expect(state.peakLevel).toBe(0.5);
    computeLevelBars(silence(480), state);
    expect(state.peakLevel).toBeCloseTo(0.5 - 0.5 * 0.005, 12);
    for (let i = 0; i < 2000; i++) computeLevelBars(silence(480), state);
    expect(state.peakLevel).toBe(0.02);
  });

  it("makes quiet speech grow on the meter as the peak sinks after loud speech", () => {
    const state = createLevelMeterState();
    for (let i = 0; i < 20; i++) computeLevelBars(fullScale(480), state);
    for (let i = 0; i < 40; i++) computeLevelBars(silence(480), state);
    const early = computeLevelBars(sine(480, 0.02), state, { attack: 1, decay: 1 });
    for (let i = 0; i < 400; i++) computeLevelBars(silence(480), state);
    const later = computeLevelBars(sine(480, 0.02), state, { attack: 1, decay: 1 });
    expect(later[12]!).toBeGreaterThan(early[12]! * 1.5);
  });

  it.each([
    // [loud sample indices, the only bar that rises]
    ["the first bar's last sample", [7], 0],
    ["the second bar's first sample", [8], 1],
    ["the last bar's first sample", [88], 11],
    ["the samples past the last full slice", [96, 97, 98, 99], 11],
  ])("with 12 bars and 100 samples, 8 samples a bar and the last 12: %s", (_name, loud, risen) => {
    const state = createLevelMeterState();
    const samples = block(100, (i) => ((loud as number[]).includes(i) ? 32767 : 0));
    const bars = computeLevelBars(samples, state, { barCount: 12 });
    bars.forEach((height, r) => (r === risen ? expect(height).toBeGreaterThan(2) : expect(height).toBe(2)));
  });

  it("refills the heights with the new bar count before it measures", () => {
    const state = createLevelMeterState();
    computeLevelBars(fullScale(480), state, { barCount: 12 });
    resetLevelMeter(state, 12);
    expect(state).toEqual({ prevHeights: new Array(12).fill(2), peakLevel: 0.05 });
    expect(computeLevelBars([], state, { barCount: 18 })).toEqual(new Array(18).fill(2));
    expect(computeLevelBars([], state, { barCount: 18, minHeight: 3 })).toEqual(new Array(18).fill(2));
    resetLevelMeter(state, 10, 4);
    expect(state.prevHeights).toEqual(new Array(10).fill(4));
  });

  it("takes per-call options over the defaults", () => {
    const state = createLevelMeterState();
    const bars = computeLevelBars(fullScale(480), state, { barCount: 8, minHeight: 3, maxHeight: 12, attack: 1 });
    expect(bars).toHaveLength(8);
    const soft = Math.tanh((32767 / 32768) * (0.7 / state.peakLevel) * 1.5);
    bars.forEach((height, r) => expect(height).toBeCloseTo(soft * 12 * taper(r, 8), 9));
  });
});

interface PaintedBar {
  x: number;
  y: number;
  height: number;
  fill: string;
}

/** A 2D context that records the background fills and the bars' rounded paths. */
function recordingContext() {
  const backgrounds: Array<{ fill: string; rect: number[] }> = [];
  const bars: PaintedBar[] = [];
  const clears: number[][] = [];
  let start: { x: number; y: number } | null = null;
  let arcs: number[][] = [];
  const ctx: LevelCanvasContext = {
    fillStyle: "",
    clearRect: (...rect: number[]) => void clears.push(rect),
    fillRect: (...rect: number[]) => void backgrounds.push({ fill: String(ctx.fillStyle), rect }),
    beginPath: () => {
      start = null;
      arcs = [];
    },
    moveTo: (x: number, y: number) => void (start = { x, y }),
    arcTo: (...args: number[]) => void arcs.push(args),
    closePath: () => undefined,
    fill: () => {
      // The second corner is the bottom right: (x + w, y + h, x, y + h).
      const bottom = arcs[1]!;
      bars.push({ x: bottom[2]!, y: start!.y, height: bottom[1]! - start!.y, fill: String(ctx.fillStyle) });
    },
  } as LevelCanvasContext;
  return { ctx, backgrounds, bars, clears };
}

function analyserOf(bytes: (i: number) => number, fftSize = 256) {
  return {
    fftSize,
    getByteTimeDomainData: (out: Uint8Array) => {
      for (let i = 0; i < out.length; i++) out[i] = bytes(i);
    },
  };
}

describe("drawLevelCanvas", () => {
  beforeEach(resetLevelCanvas);

  it("paints 24 resting bars, 3 wide and 2 apart, centred in the canvas, on silence", () => {
    const { ctx, bars, backgrounds, clears } = recordingContext();
    drawLevelCanvas(
      ctx,
      analyserOf(() => 128),
      200,
      40,
    );
    expect(clears).toEqual([[0, 0, 200, 40]]);
    expect(backgrounds).toEqual([]);
    expect(bars).toHaveLength(24);
    bars.forEach((bar, b) => {
      expect(bar.x).toBeCloseTo(41 + b * 5, 9); // (200 - 118) / 2 = 41
      expect(bar.height).toBe(2);
      expect(bar.y).toBe(19);
      expect(bar.fill).toBe(`rgba(34, 197, 94, ${0.4 + (2 / 40) * 0.6})`);
    });
  });

  it("paints the background when it is not transparent, in the given colour base", () => {
    const { ctx, bars, backgrounds } = recordingContext();
    drawLevelCanvas(
      ctx,
      analyserOf(() => 128),
      120,
      30,
      { background: "#101010", colorBase: "59, 130, 246" },
    );
    expect(backgrounds).toEqual([{ fill: "#101010", rect: [0, 0, 120, 30] }]);
    expect(bars[0]!.fill.startsWith("rgba(59, 130, 246, ")).toBe(true);
  });

  it("raises the bars on a loud signal, keeps them between frames and starts afresh after a reset", () => {
    const loud = analyserOf((i) => (i % 2 === 0 ? 0 : 255));
    const first = recordingContext();
    drawLevelCanvas(first.ctx, loud, 200, 40);
    // rms 1: the peak goes to 0.335 and each bar 45% of the way to its target.
    const soft = Math.tanh((0.7 / (0.05 + 0.95 * 0.3)) * 1.5);
    first.bars.forEach((bar, b) => {
      const target = soft * 40 * 0.85 * (1 - (Math.abs(b - 12) / 12) * 0.15);
      expect(bar.height).toBeCloseTo(2 + (target - 2) * 0.45, 2);
      expect(bar.y).toBeCloseTo((40 - bar.height) / 2, 9);
    });

    const second = recordingContext();
    drawLevelCanvas(
      second.ctx,
      analyserOf(() => 128),
      200,
      40,
    );
    // Falling back towards 2 with the decay of 0.12 per frame.
    second.bars.forEach((bar, b) =>
      expect(bar.height).toBeCloseTo(first.bars[b]!.height - (first.bars[b]!.height - 2) * 0.12, 9),
    );

    resetLevelCanvas();
    const third = recordingContext();
    drawLevelCanvas(
      third.ctx,
      analyserOf(() => 128),
      200,
      40,
    );
    expect(third.bars.map((bar) => bar.height)).toEqual(new Array(24).fill(2));
  });
});

describe("overlay width presets", () => {
  it.each([
    ["short", 12, 200],
    ["medium", 18, 280],
    ["long", 24, 360],
  ] as const)("%s: %i bars, base width %i", (width, barCount, windowWidth) => {
    expect(overlayWidthPresets[width]).toEqual({ barCount, windowWidth });
  });

  it.each([
    ["short", "short"],
    ["long", "long"],
    ["medium", "medium"],
    ["wide", "medium"],
    [null, "medium"],
    [24, "medium"],
  ])("stored %j is used as %s", (stored, width) => {
    expect(normalizeOverlayWidth(stored)).toBe(width);
  });
});
