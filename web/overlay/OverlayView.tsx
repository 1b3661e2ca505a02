// The overlay window's view: renders whatever the overlay payload says, from
// the first rule that applies: the meeting pill, the fallback card, the live
// caption card, else the compact pill. Its buttons hide the overlay or ask
// the voice runtime to cancel ("overlay-cancel") or finish ("overlay-complete").

import { useEffect, useMemo, useSyncExternalStore } from "react";
import {
  cancelFromOverlay,
  copyAndCloseFallback,
  defaultOverlayActions,
  finishFromOverlay,
  retryPermanentDeletion,
  type OverlayActions,
} from "./overlay-actions";
import { BasePill, CaptionCard, FallbackCard, MeetingPill, type OverlayButtonHandlers } from "./overlay-panels";
import { isCaptionMode, type OverlayViewState } from "./overlay-state";
import { connectOverlayStore, overlayStore, type OverlayStore } from "./overlay-store";

export interface OverlayViewProps {
  /** Where the view's state comes from; the overlay window's store unless given. */
  readonly store?: OverlayStore;
  /** Replaces some of the buttons' services (the native ones unless given). */
  readonly actions?: Partial<OverlayActions>;
}

function Panel({ view, on }: { readonly view: OverlayViewState; readonly on: OverlayButtonHandlers }) {
  if (view.state === "meeting") return <MeetingPill view={view} on={on} />;
  if (view.state === "fallback") return <FallbackCard view={view} on={on} />;
  if (isCaptionMode(view)) return <CaptionCard view={view} on={on} />;
  return <BasePill view={view} on={on} />;
}

/**
 * Subscribes its store to the native overlay state while mounted. The root
 * never takes pointer events itself, only the panels do.
 */
export function OverlayView({ store = overlayStore, actions }: OverlayViewProps) {
  const view = useSyncExternalStore(store.subscribe, store.getState, store.getState);
  useEffect(() => connectOverlayStore(store), [store]);

  const on = useMemo<OverlayButtonHandlers>(() => {
    const given = Object.entries(actions ?? {}).filter(([, service]) => service !== undefined);
    const services: OverlayActions = { ...defaultOverlayActions, ...Object.fromEntries(given) };
    // Each button acts on the state shown when it is pressed.
    return {
      cancel: () => void cancelFromOverlay(store.getState(), services),
      retry: () => void retryPermanentDeletion(store.getState(), services),
      finish: () => void finishFromOverlay(services),
      copyAndClose: () => void copyAndCloseFallback(store.getState(), services),
    };
  }, [store, actions]);

  return (
    <div
      data-murla-overlay-state={view.state}
      className="pointer-events-none flex h-full w-full items-center justify-center p-6"
    >
      <Panel view={view} on={on} />
    </div>
  );
}
