// The level meters: bar heights for the overlay from PCM blocks, the canvas
// meter of the microphone test, and the overlay width presets.

export {
  computeLevelBars,
  createLevelMeterState,
  DEFAULT_LEVEL_METER_OPTIONS,
  resetLevelMeter,
  type LevelMeterOptions,
  type LevelMeterState,
} from "./pcm-meter";
export {
  DEFAULT_LEVEL_CANVAS_OPTIONS,
  drawLevelCanvas,
  resetLevelCanvas,
  type LevelAnalyser,
  type LevelCanvasContext,
  type LevelCanvasOptions,
} from "./canvas-meter";
export {
  normalizeOverlayWidth,
  overlayWidthPresets,
  type OverlayWidth,
  type OverlayWidthPreset,
} from "./width-presets";
