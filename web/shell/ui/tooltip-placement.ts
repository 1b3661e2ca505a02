// Where a tooltip's label goes: above its element, or below it when there is
// no room above, centred and kept inside the window.

/** Gap between the element and the label. */
export const TOOLTIP_GAP = 6;
/** Closest the label comes to the window's top, left and right edges. */
export const TOOLTIP_EDGE_MARGIN = 4;
/** How often a shown tooltip checks that the pointer is still over its element, in milliseconds. */
export const TOOLTIP_HOVER_CHECK_MS = 500;

export interface AnchorBox {
  readonly top: number;
  readonly bottom: number;
  readonly left: number;
  readonly width: number;
}

export interface LabelSize {
  readonly width: number;
  readonly height: number;
}

export interface TooltipPosition {
  readonly top: number;
  readonly left: number;
}

export function placeTooltip(anchor: AnchorBox, label: LabelSize, windowWidth: number): TooltipPosition {
  let top = anchor.top - label.height - TOOLTIP_GAP;
  if (top < TOOLTIP_EDGE_MARGIN) top = anchor.bottom + TOOLTIP_GAP;

  const centred = anchor.left + anchor.width / 2 - label.width / 2;
  const rightmost = windowWidth - TOOLTIP_EDGE_MARGIN - label.width;
  // A label wider than the window keeps its left edge in view.
  const left = Math.max(TOOLTIP_EDGE_MARGIN, Math.min(centred, rightmost));
  return { top, left };
}

/** Whether a point lies inside a box (edges included). */
export function containsPoint(box: DOMRectReadOnly, x: number, y: number): boolean {
  return x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
}
