// The microphone test's meter: the same design as the PCM meter, drawn on a
// canvas from an analyser node's time-domain bytes once per animation frame.
// Its heights and peak belong to the module, so every canvas of one window
// shares them; `resetLevelCanvas` starts them afresh.

import { followPeak, INITIAL_PEAK_LEVEL, rmsOf, smoothHeight } from "./pcm-meter";

export interface LevelCanvasOptions {
  /** Painted behind the bars; "transparent" paints nothing. */
  readonly background?: string;
  /** An RGB triple such as "34, 197, 94", used in rgba() with the bar's own opacity. */
  readonly colorBase?: string;
}

export const DEFAULT_LEVEL_CANVAS_OPTIONS = Object.freeze({
  background: "transparent",
  colorBase: "34, 197, 94",
});

/** The part of an analyser node the meter reads. */
export type LevelAnalyser = Pick<AnalyserNode, "fftSize" | "getByteTimeDomainData">;

/** The drawing calls the meter makes. */
export type LevelCanvasContext = Pick<
  CanvasRenderingContext2D,
  "clearRect" | "fillRect" | "beginPath" | "moveTo" | "arcTo" | "closePath" | "fill" | "fillStyle"
>;

export const CANVAS_BAR_COUNT = 24;
export const CANVAS_BAR_WIDTH = 3;
export const CANVAS_BAR_GAP = 2;
const CANVAS_MIN_HEIGHT = 2;
const CANVAS_BAR_RADIUS = 1.5;
const CANVAS_HEIGHT_SHARE = 0.85;
const CANVAS_GAIN_TARGET = 0.7;
const CANVAS_SOFT_CLIP = 1.5;
const CANVAS_CENTER_SHAPE = 0.15;
// The canvas meter measures the taper from bar 12, so its two ends differ slightly.
const CANVAS_SHAPE_CENTRE = 12;
const CANVAS_ATTACK = 0.45;
const CANVAS_DECAY = 0.12;
/** Width of the bar row in pixels: 24 bars and 23 gaps. */
export const CANVAS_ROW_WIDTH = CANVAS_BAR_COUNT * CANVAS_BAR_WIDTH + (CANVAS_BAR_COUNT - 1) * CANVAS_BAR_GAP;

let heights: number[] = new Array<number>(CANVAS_BAR_COUNT).fill(CANVAS_MIN_HEIGHT);
let peak = INITIAL_PEAK_LEVEL;

/** Clears the shared heights and peak of the canvas meter. */
export function resetLevelCanvas(): void {
  heights = new Array<number>(CANVAS_BAR_COUNT).fill(CANVAS_MIN_HEIGHT);
  peak = INITIAL_PEAK_LEVEL;
}

function roundedBar(ctx: LevelCanvasContext, x: number, y: number, w: number, h: number, radius: number): void {
  const r = Math.min(radius, w / 2, h / 2);
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
  ctx.fill();
}

/** Paints one frame of the meter from the analyser's current time-domain data. */
export function drawLevelCanvas(
  ctx: LevelCanvasContext,
  analyser: LevelAnalyser,
  width: number,
  height: number,
  options: LevelCanvasOptions = {},
): void {
  const background = options.background ?? DEFAULT_LEVEL_CANVAS_OPTIONS.background;
  const colorBase = options.colorBase ?? DEFAULT_LEVEL_CANVAS_OPTIONS.colorBase;

  ctx.clearRect(0, 0, width, height);
  if (background !== "transparent") {
    ctx.fillStyle = background;
    ctx.fillRect(0, 0, width, height);
  }

  const n = analyser.fftSize;
  const bytes = new Uint8Array(n);
  analyser.getByteTimeDomainData(bytes);
  const read = (i: number) => ((bytes[i] ?? 128) - 128) / 128;

  peak = followPeak(peak, rmsOf(read, 0, n));
  const gain = CANVAS_GAIN_TARGET / peak;
  const slice = Math.floor(n / CANVAS_BAR_COUNT);
  const left = (width - CANVAS_ROW_WIDTH) / 2;

  for (let b = 0; b < CANVAS_BAR_COUNT; b++) {
    const level = rmsOf(read, b * slice, b * slice + slice) * gain;
    const soft = Math.tanh(level * CANVAS_SOFT_CLIP);
    const shape = 1 - (Math.abs(b - CANVAS_SHAPE_CENTRE) / CANVAS_SHAPE_CENTRE) * CANVAS_CENTER_SHAPE;
    const target = Math.max(CANVAS_MIN_HEIGHT, soft * height * CANVAS_HEIGHT_SHARE * shape);
    const h = smoothHeight(heights[b] ?? CANVAS_MIN_HEIGHT, target, CANVAS_ATTACK, CANVAS_DECAY);
    heights[b] = h;
    ctx.fillStyle = `rgba(${colorBase}, ${0.4 + (h / height) * 0.6})`;
    roundedBar(
      ctx,
      left + b * (CANVAS_BAR_WIDTH + CANVAS_BAR_GAP),
      (height - h) / 2,
      CANVAS_BAR_WIDTH,
      h,
      CANVAS_BAR_RADIUS,
    );
  }
}
