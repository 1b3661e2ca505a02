// The host's copy of the overlay settings ("overlay look") and the fields it
// adds to the overlay states it sends.

import { normalizeOverlayWidth, overlayWidthPresets, type OverlayWidth } from "../level-meter";

export type OverlayTheme = "black-rainbow" | "black-white" | "black-blue";

export interface OverlayLook {
  readonly theme: OverlayTheme;
  readonly showDuration: boolean;
  readonly width: OverlayWidth;
}

/** The look before the settings were first read. */
export const DEFAULT_OVERLAY_LOOK: OverlayLook = Object.freeze({
  theme: "black-rainbow",
  showDuration: true,
  width: "medium",
});

/** Stored values as the overlay uses them: unknown themes and widths fall back, a non-boolean duration flag is true. */
export function normalizeOverlayLook(theme: unknown, showDuration: unknown, width: unknown): OverlayLook {
  return Object.freeze({
    theme: theme === "black-white" || theme === "black-blue" ? theme : "black-rainbow",
    showDuration: typeof showDuration === "boolean" ? showDuration : true,
    width: normalizeOverlayWidth(width),
  });
}

/** The overlay fields of a look: theme, duration flag, bar count and base width. */
export function overlayLookFields(look: OverlayLook): {
  theme: OverlayTheme;
  showDuration: boolean;
  barCount: number;
  baseWidth: number;
} {
  const preset = overlayWidthPresets[look.width];
  return {
    theme: look.theme,
    showDuration: look.showDuration,
    barCount: preset.barCount,
    baseWidth: preset.windowWidth,
  };
}
