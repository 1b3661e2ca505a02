// Put by the desktop probe in front of every step of a --probe-steps file.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The first truthy answer of `test`, tried every 100 ms for 30 s; else null,
// and what was awaited (`what`, or the test's source) is noted for the probe,
// which prints the waits that ran out after each step.
const waitFor = async (test, what) => {
  for (let i = 0; i < 300; i += 1) {
    const value = test();
    if (value) return value;
    await sleep(100);
  }
  (window.__probeWaitsRunOut ??= []).push(what ?? String(test));
  return null;
};
// Captures the insertion target (get_active_app_context) until it is the
// application `applicationId` with the element role `role` (and, when
// `readOnly` is given, with that read-only flag), for at most about 10 s;
// the last capture otherwise.
const captureTarget = async (applicationId, role, readOnly) => {
  let context = null;
  for (let i = 0; i < 100; i += 1) {
    context = await window.__MURLA__.invoke("get_active_app_context");
    if (
      context.applicationId === applicationId &&
      context.focusedElementRole === role &&
      (readOnly === undefined || context.isReadOnly === readOnly)
    ) {
      break;
    }
    await sleep(100);
  }
  return context;
};
// Captures the target as captureTarget does and pastes the text into it, as
// a dictation's end does; answers the capture, the insertion's result and
// the overlay's state after it.
const pasteInto = async (applicationId, role, readOnly, text) => {
  const context = await captureTarget(applicationId, role, readOnly);
  const result = await window.__MURLA__.invoke("paste_text", { text, target: context });
  const state = await window.__MURLA__.invoke("get_overlay_state");
  return { context, result, state };
};
// Asks the overlay's voice runtime to continue a stored recoverable meeting,
// again every 5 s while the meeting stays recoverable (a request sent before
// the runtime listens is lost); the stored status it left, or "recoverable".
const continueMeeting = async (meetingId) => {
  const status = async () => (await window.__MURLA__.invoke("meeting_get", { meetingId }))?.session?.status;
  for (let attempt = 0; attempt < 6; attempt += 1) {
    await window.__MURLA__.emit("meeting-control", { action: "continue-as-new-segment", meetingId });
    for (let i = 0; i < 50; i += 1) {
      const now = await status();
      if (now !== "recoverable") return now;
      await sleep(100);
    }
  }
  return "recoverable";
};
// Stores a meeting left recoverable as an earlier run would: one final
// segment and its journal session; its id and stored status.
const storeRecoverableMeeting = async (title, startedAt) => {
  const invoke = (command, args) => window.__MURLA__.invoke(command, args || {});
  const meetingId = crypto.randomUUID();
  const inputSessionId = crypto.randomUUID();
  await invoke("input_journal_create_session", { input: { sessionId: inputSessionId, startedAt } });
  const times = { startedAt, createdAt: startedAt, updatedAt: startedAt };
  await invoke("meeting_create_placeholder", {
    session: {
      id: meetingId,
      title,
      status: "promoting",
      durationSec: 0,
      lastCheckpointAt: startedAt,
      audioCaptureEnabled: false,
      inputSessionId,
      ...times,
    },
    segment: {
      id: `${meetingId}-segment-0`,
      meetingId,
      segmentIndex: 0,
      startOffsetMs: 0,
      endOffsetMs: 12000,
      stableText: "earlier part of the meeting",
      draftText: "",
      transcriptRevision: 1,
      status: "final",
      ...times,
    },
  });
  const left = await invoke("meeting_transition", {
    input: {
      meetingId,
      status: "recoverable",
      durationSec: 12,
      updatedAt: Date.now(),
      recoveryReason: "app_restarted",
    },
  });
  return { meetingId, status: left.status };
};
