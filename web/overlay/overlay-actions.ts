// What the overlay's buttons do. The view hands the state it shows at the
// moment of the click; the outside services come in as an `OverlayActions`
// object (tests and the overlay window's boot may replace some of them).

import { logDiagnostic } from "../runtime/diagnostics";
import { confirmCancelMeeting } from "../runtime/guards";
import {
  copyText,
  hideOverlay,
  requestOverlayCancel,
  requestOverlayComplete,
  type OverlayCancelRequest,
} from "../shell/native-bridge";
import type { OverlayViewState } from "./overlay-state";
import { errorText } from "../shell/error-text";

export interface OverlayActions {
  /** Hides the overlay through the serial overlay queue. */
  hideOverlay(): Promise<unknown>;
  /**
   * Asks the user to confirm that cancelling permanently deletes the
   * session's content; true only when confirmed.
   */
  confirmCancel(): Promise<boolean>;
  /** Emits "overlay-cancel" to every window. */
  requestCancel(identity: OverlayCancelRequest): Promise<void>;
  /** Emits "overlay-complete" to every window. */
  requestComplete(): Promise<void>;
  copyText(text: string): Promise<void>;
  logDiagnostic(level: string, source: string, message: string, detail?: unknown): void;
}

/** The actions of the overlay window; the confirmation is the native warning dialog. */
export const defaultOverlayActions: OverlayActions = Object.freeze({
  hideOverlay,
  confirmCancel: () => confirmCancelMeeting(),
  requestCancel: requestOverlayCancel,
  requestComplete: requestOverlayComplete,
  copyText,
  logDiagnostic,
});

const ignore = () => undefined;

/** States in which cancelling stops a running dictation or meeting (and so asks first). */
const RUNNING_STATES: ReadonlySet<string> = new Set(["listening", "meeting", "thinking"]);

/** The input session and meeting the view shows; empty ones are left out. */
function cancelIdentity(view: OverlayViewState): OverlayCancelRequest {
  const identity: { inputSessionId?: string; meetingId?: string } = {};
  if (view.inputSessionId !== "") identity.inputSessionId = view.inputSessionId;
  if (view.meetingId !== "") identity.meetingId = view.meetingId;
  return identity;
}

/**
 * The cancel (close) buttons: outside a running dictation or meeting they
 * only hide the overlay; during one, after the user confirmed, they ask the
 * voice runtime to cancel and permanently delete it. Without an input
 * session there is nothing to delete and nothing happens.
 */
export async function cancelFromOverlay(view: OverlayViewState, actions: OverlayActions): Promise<void> {
  if (!RUNNING_STATES.has(view.state)) {
    await actions.hideOverlay().catch(ignore);
    return;
  }
  if (view.inputSessionId === "") return;
  const confirmed = await actions.confirmCancel().catch(() => false);
  if (confirmed !== true) return;
  await actions.requestCancel(cancelIdentity(view)).catch(ignore);
}

/** The retry button of a failed permanent deletion: the same cancel request again. */
export async function retryPermanentDeletion(view: OverlayViewState, actions: OverlayActions): Promise<void> {
  await actions.requestCancel(cancelIdentity(view)).catch(ignore);
}

/** The finish buttons: stop now and keep the result. */
export async function finishFromOverlay(actions: OverlayActions): Promise<void> {
  await actions.requestComplete().catch(ignore);
}

/**
 * The fallback card's confirm button: copies the text when there is one,
 * records the outcome (its length, never the text) and hides the overlay.
 */
export async function copyAndCloseFallback(view: OverlayViewState, actions: OverlayActions): Promise<void> {
  const text = view.fallbackText;
  if (text !== "") {
    try {
      await actions.copyText(text);
      actions.logDiagnostic("info", "overlay", "兜底卡片复制成功", { textLen: text.length });
    } catch (error) {
      actions.logDiagnostic("error", "overlay", "兜底卡片复制失败", { error: errorText(error) });
    }
  }
  await actions.hideOverlay().catch(ignore);
}
