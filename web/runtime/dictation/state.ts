// The dictation's visible state and the pure reducer that moves it from phase
// to phase. Every state is frozen; a change gives a new object.

export type DictationPhase =
  | "idle"
  | "preparing"
  | "recording"
  | "promotion_pending"
  | "promotion_in_flight"
  | "promoted"
  | "processing"
  | "fallback";

export type DictationErrorCode = "permission_denied" | "promotion_failed" | "stream_failed" | "insertion_failed";

export interface DictationError {
  readonly code: DictationErrorCode;
  readonly message: string;
  readonly permission?: "microphone";
}

export interface DictationState {
  readonly phase: DictationPhase;
  readonly sessionId?: string;
  readonly partialText?: string;
  readonly transcriptRevision?: number;
  readonly fallbackText?: string;
  readonly lastText?: string;
  readonly finalPreviewText?: string;
  readonly error?: DictationError;
}

export type DictationEvent =
  | { readonly type: "toggleRequested"; readonly sessionId: string }
  | { readonly type: "captureReady"; readonly sessionId: string }
  | { readonly type: "promotionPending"; readonly sessionId: string }
  | { readonly type: "promotionStarted"; readonly sessionId: string }
  | { readonly type: "promotionAccepted"; readonly sessionId: string }
  | { readonly type: "promotionFailed"; readonly sessionId: string; readonly message: string }
  | { readonly type: "streamTranscript"; readonly sessionId: string; readonly text: string; readonly revision: number }
  | { readonly type: "permissionDenied"; readonly sessionId: string; readonly permission: "microphone" }
  | { readonly type: "streamFinal"; readonly sessionId: string; readonly text: string }
  | { readonly type: "streamFailed"; readonly sessionId: string; readonly message: string; readonly text?: string }
  | { readonly type: "localFinalizationFailed"; readonly sessionId: string; readonly message: string }
  | { readonly type: "insertionFailed"; readonly sessionId: string; readonly text: string; readonly reason: string }
  | { readonly type: "reset" };

export const IDLE_DICTATION_STATE: DictationState = Object.freeze({ phase: "idle" });

const TRANSCRIPT_PHASES: readonly DictationPhase[] = ["recording", "promotion_pending", "promotion_in_flight"];

function make(state: DictationState): DictationState {
  const copy: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(state)) if (value !== undefined) copy[key] = value;
  return Object.freeze(copy) as unknown as DictationState;
}

/** The session's transcript fields, which several transitions carry over. */
function transcriptOf(state: DictationState): Pick<DictationState, "sessionId" | "partialText" | "transcriptRevision"> {
  return { sessionId: state.sessionId, partialText: state.partialText, transcriptRevision: state.transcriptRevision };
}

/**
 * The next state for an event; the same object when the event changes nothing.
 * An event of another session than the state's is ignored, except a toggle on
 * the fallback card (which starts a new session) and a reset.
 */
export function reduceDictationPhase(state: DictationState, event: DictationEvent): DictationState {
  if (event.type === "reset")
    return state.phase === "idle" && Object.keys(state).length === 1 ? state : IDLE_DICTATION_STATE;
  const foreign = state.sessionId !== undefined && event.sessionId !== state.sessionId;
  if (foreign && !(event.type === "toggleRequested" && state.phase === "fallback")) return state;
  const phase = state.phase;
  switch (event.type) {
    case "toggleRequested":
      if (phase === "idle" || phase === "fallback") return make({ phase: "preparing", sessionId: event.sessionId });
      if (phase === "recording" || phase === "promotion_pending")
        return make({ phase: "processing", ...transcriptOf(state) });
      return state;
    case "captureReady":
      return phase === "preparing" ? make({ ...state, phase: "recording" }) : state;
    case "promotionPending":
      return phase === "recording" ? make({ ...state, phase: "promotion_pending" }) : state;
    case "promotionStarted":
      return phase === "promotion_pending" ? make({ ...state, phase: "promotion_in_flight" }) : state;
    case "promotionAccepted":
      return phase === "promotion_in_flight" ? make({ ...state, phase: "promoted" }) : state;
    case "promotionFailed":
      return phase === "promotion_pending" || phase === "promotion_in_flight"
        ? make({ phase: "idle", error: { code: "promotion_failed", message: event.message } })
        : state;
    case "streamTranscript": {
      if (!TRANSCRIPT_PHASES.includes(phase)) return state;
      const text = event.text.trim();
      if (text === "" || event.revision <= (state.transcriptRevision ?? 0)) return state;
      return make({ ...state, partialText: text, transcriptRevision: event.revision });
    }
    case "permissionDenied":
      return phase === "idle"
        ? state
        : make({
            phase: "idle",
            error: { code: "permission_denied", message: "permission_denied", permission: event.permission },
          });
    case "streamFinal":
      return phase === "processing"
        ? make({ phase: "idle", lastText: event.text, finalPreviewText: event.text })
        : state;
    case "streamFailed":
      if (phase === "idle" || phase === "promoted") return state;
      return make({
        phase: "fallback",
        ...transcriptOf(state),
        fallbackText: event.text || state.partialText,
        error: { code: "stream_failed", message: event.message },
      });
    case "localFinalizationFailed":
      return make({
        phase: "promoted",
        ...transcriptOf(state),
        error: { code: "stream_failed", message: event.message },
      });
    case "insertionFailed":
      return phase === "processing"
        ? make({
            phase: "fallback",
            sessionId: state.sessionId,
            fallbackText: event.text,
            error: { code: "insertion_failed", message: event.reason },
          })
        : state;
  }
}
