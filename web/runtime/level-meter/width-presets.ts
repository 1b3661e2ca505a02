// The overlay width setting ("overlayWidth"): how many level bars the overlay
// shows and how wide its compact pill is.

export interface OverlayWidthPreset {
  /** Bars of the level meter. */
  readonly barCount: number;
  /** Width of the overlay's compact content area in points (its "baseWidth"). */
  readonly windowWidth: number;
}

export const overlayWidthPresets = Object.freeze({
  short: Object.freeze({ barCount: 12, windowWidth: 200 }),
  medium: Object.freeze({ barCount: 18, windowWidth: 280 }),
  long: Object.freeze({ barCount: 24, windowWidth: 360 }),
} satisfies Record<string, OverlayWidthPreset>);

export type OverlayWidth = keyof typeof overlayWidthPresets;

/** A stored width as the overlay uses it: "short" and "long" as they are, anything else "medium". */
export function normalizeOverlayWidth(value: unknown): OverlayWidth {
  return value === "short" || value === "long" ? value : "medium";
}
