import { describe, expect, it } from "vitest";
import { reduceDictationPhase, type DictationEvent, type DictationState } from ".";

const S = "session-a";
const OTHER = "session-b";

const idle: DictationState = { phase: "idle" };
const preparing: DictationState = { phase: "preparing", sessionId: S };
const recording: DictationState = { phase: "recording", sessionId: S, partialText: "hello", transcriptRevision: 2 };
const pending: DictationState = { ...recording, phase: "promotion_pending" };
const inFlight: DictationState = { ...recording, phase: "promotion_in_flight" };
const promoted: DictationState = { ...recording, phase: "promoted" };
const processing: DictationState = { ...recording, phase: "processing" };
const fallback: DictationState = {
  phase: "fallback",
  sessionId: S,
  fallbackText: "hello",
  error: { code: "stream_failed", message: "lost" },
};
const idleWithError: DictationState = {
  phase: "idle",
  error: { code: "permission_denied", message: "permission_denied", permission: "microphone" },
};

const unchanged = "unchanged" as const;

describe("reduceDictationPhase", () => {
  it.each<[string, DictationState, DictationEvent, DictationState | typeof unchanged]>([
    ["a toggle from idle prepares a new session", idle, { type: "toggleRequested", sessionId: S }, preparing],
    [
      "a toggle from idle with an error prepares and drops the error",
      idleWithError,
      { type: "toggleRequested", sessionId: S },
      preparing,
    ],
    [
      "a toggle on the fallback card starts another session",
      fallback,
      { type: "toggleRequested", sessionId: OTHER },
      { phase: "preparing", sessionId: OTHER },
    ],
    [
      "a toggle while recording processes, keeping the transcript",
      recording,
      { type: "toggleRequested", sessionId: S },
      processing,
    ],
    ["a toggle during the promotion warning processes", pending, { type: "toggleRequested", sessionId: S }, processing],
    ["a toggle while preparing changes nothing", preparing, { type: "toggleRequested", sessionId: S }, unchanged],
    ["a toggle while processing changes nothing", processing, { type: "toggleRequested", sessionId: S }, unchanged],
    ["a toggle while promoted changes nothing", promoted, { type: "toggleRequested", sessionId: S }, unchanged],
    ["capture ready records", preparing, { type: "captureReady", sessionId: S }, { phase: "recording", sessionId: S }],
    ["capture ready outside preparing changes nothing", processing, { type: "captureReady", sessionId: S }, unchanged],
    ["the promotion warning", recording, { type: "promotionPending", sessionId: S }, pending],
    ["the promotion starts", pending, { type: "promotionStarted", sessionId: S }, inFlight],
    ["the promotion is accepted", inFlight, { type: "promotionAccepted", sessionId: S }, promoted],
    ["an accepted promotion needs one in flight", pending, { type: "promotionAccepted", sessionId: S }, unchanged],
    [
      "a failed promotion idles with its error",
      inFlight,
      { type: "promotionFailed", sessionId: S, message: "m" },
      { phase: "idle", error: { code: "promotion_failed", message: "m" } },
    ],
    [
      "a failed promotion while recording changes nothing",
      recording,
      { type: "promotionFailed", sessionId: S, message: "m" },
      unchanged,
    ],
    [
      "a newer transcript is shown trimmed",
      recording,
      { type: "streamTranscript", sessionId: S, text: "  hello there ", revision: 3 },
      { ...recording, partialText: "hello there", transcriptRevision: 3 },
    ],
    [
      "a transcript at the shown revision is dropped",
      recording,
      { type: "streamTranscript", sessionId: S, text: "x", revision: 2 },
      unchanged,
    ],
    [
      "a blank transcript is dropped",
      recording,
      { type: "streamTranscript", sessionId: S, text: "   ", revision: 5 },
      unchanged,
    ],
    [
      "a transcript while processing is dropped",
      processing,
      { type: "streamTranscript", sessionId: S, text: "x", revision: 9 },
      unchanged,
    ],
    [
      "a transcript during the promotion is shown",
      inFlight,
      { type: "streamTranscript", sessionId: S, text: "more", revision: 3 },
      { ...inFlight, partialText: "more", transcriptRevision: 3 },
    ],
    [
      "the first transcript counts from revision 0",
      { phase: "recording", sessionId: S },
      { type: "streamTranscript", sessionId: S, text: "a", revision: 1 },
      { phase: "recording", sessionId: S, partialText: "a", transcriptRevision: 1 },
    ],
    [
      "a denied permission idles with its error",
      preparing,
      { type: "permissionDenied", sessionId: S, permission: "microphone" },
      idleWithError,
    ],
    [
      "a denied permission while idle changes nothing",
      idle,
      { type: "permissionDenied", sessionId: S, permission: "microphone" },
      unchanged,
    ],
    [
      "the final idles with the inserted text",
      processing,
      { type: "streamFinal", sessionId: S, text: "done" },
      { phase: "idle", lastText: "done", finalPreviewText: "done" },
    ],
    [
      "a final while recording changes nothing",
      recording,
      { type: "streamFinal", sessionId: S, text: "done" },
      unchanged,
    ],
    [
      "a stream failure offers the partial text",
      processing,
      { type: "streamFailed", sessionId: S, message: "lost" },
      { ...recording, phase: "fallback", fallbackText: "hello", error: { code: "stream_failed", message: "lost" } },
    ],
    [
      "a stream failure with a text offers that text",
      recording,
      { type: "streamFailed", sessionId: S, message: "disk", text: "final words" },
      {
        ...recording,
        phase: "fallback",
        fallbackText: "final words",
        error: { code: "stream_failed", message: "disk" },
      },
    ],
    [
      "a stream failure while preparing offers nothing",
      preparing,
      { type: "streamFailed", sessionId: S, message: "no ticket" },
      { phase: "fallback", sessionId: S, error: { code: "stream_failed", message: "no ticket" } },
    ],
    [
      "a stream failure while idle changes nothing",
      idle,
      { type: "streamFailed", sessionId: S, message: "x" },
      unchanged,
    ],
    [
      "a stream failure while promoted changes nothing",
      promoted,
      { type: "streamFailed", sessionId: S, message: "x" },
      unchanged,
    ],
    [
      "a failed local finalisation stays promoted with its error",
      promoted,
      { type: "localFinalizationFailed", sessionId: S, message: "local_finalization_failed" },
      { ...promoted, error: { code: "stream_failed", message: "local_finalization_failed" } },
    ],
    [
      "a failed insertion offers the text with its reason",
      processing,
      { type: "insertionFailed", sessionId: S, text: "done", reason: "secure_input" },
      {
        phase: "fallback",
        sessionId: S,
        fallbackText: "done",
        error: { code: "insertion_failed", message: "secure_input" },
      },
    ],
    [
      "a failed insertion outside processing changes nothing",
      recording,
      { type: "insertionFailed", sessionId: S, text: "d", reason: "r" },
      unchanged,
    ],
    ["reset idles from anywhere", fallback, { type: "reset" }, idle],
    [
      "an event of another session is ignored",
      recording,
      { type: "streamTranscript", sessionId: OTHER, text: "x", revision: 9 },
      unchanged,
    ],
    [
      "a failure of another session is ignored",
      processing,
      { type: "streamFailed", sessionId: OTHER, message: "x" },
      unchanged,
    ],
    [
      "a toggle of another session is ignored outside the fallback card",
      recording,
      { type: "toggleRequested", sessionId: OTHER },
      unchanged,
    ],
  ])("%s", (_case, state, event, expected) => {
    const next = reduceDictationPhase(state, event);
    if (expected === unchanged) {
      expect(next).toBe(state);
    } else {
      expect(next).toEqual(expected);
      expect(Object.isFrozen(next)).toBe(true);
    }
  });
});
