// The overlay view's state holder. The view reads it; payloads reach it from
// the native window state ("overlay-state" and get_overlay_state, connected by
// `connectOverlayStore`), and anything else in the overlay window may apply a
// payload to it directly with `apply`, under the same rules.

import { getOverlayState, onOverlayState, type UnlistenFn } from "../shell/native-bridge";
import { applyOverlayPayload, INITIAL_OVERLAY_VIEW_STATE, type OverlayViewState } from "./overlay-state";

export interface OverlayStore {
  /** The current view state; the same object until a payload changes it. */
  getState(): OverlayViewState;
  /** Calls `listener` after every change; answers the function that removes it. */
  subscribe(listener: () => void): () => void;
  /** Applies one overlay payload (an update object or the merged payload). */
  apply(payload: unknown): void;
}

export function createOverlayStore(initial: OverlayViewState = INITIAL_OVERLAY_VIEW_STATE): OverlayStore {
  let current = initial;
  const listeners = new Set<() => void>();
  return {
    getState: () => current,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    apply(payload) {
      const next = applyOverlayPayload(current, payload);
      if (next === current) return;
      current = next;
      for (const listener of Array.from(listeners)) listener();
    },
  };
}

/** The overlay window's store. */
export const overlayStore: OverlayStore = createOverlayStore();

/**
 * Feeds `store` from the native side: listens to "overlay-state", then
 * applies the merged payload of get_overlay_state once. Failures leave the
 * store as it is. The returned function stops the feed; a payload that
 * arrives after it is dropped.
 */
export function connectOverlayStore(store: OverlayStore): () => void {
  let connected = true;
  let unlisten: UnlistenFn | null = null;
  const feed = (payload: unknown) => {
    if (connected) store.apply(payload);
  };
  void onOverlayState(feed)
    .then(
      (remove) => {
        if (connected) unlisten = remove;
        else remove();
      },
      () => undefined,
    )
    .then(() => (connected ? getOverlayState() : undefined))
    .then(feed, () => undefined);
  return () => {
    connected = false;
    unlisten?.();
    unlisten = null;
  };
}
