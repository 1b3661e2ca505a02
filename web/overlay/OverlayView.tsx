/**
 * The overlay window's view. Not built yet: the dictation states (waiting,
 * listening, thinking, final, error, fallback, meeting) have no cards, so the
 * transparent window shows nothing.
 */
export function OverlayView() {
  return null;
}
