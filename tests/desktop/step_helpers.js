// Put by the desktop probe in front of every step of a --probe-steps file.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The first truthy answer of `test`, tried every 100 ms for 30 s; else null.
const waitFor = async (test) => {
  for (let i = 0; i < 300; i += 1) {
    const value = test();
    if (value) return value;
    await sleep(100);
  }
  return null;
};
// Captures the insertion target (get_active_app_context) until it is the
// application `applicationId` with the element role `role`, for at most
// about 10 s; the last capture otherwise.
const captureTarget = async (applicationId, role) => {
  let context = null;
  for (let i = 0; i < 100; i += 1) {
    context = await window.__MURLA__.invoke("get_active_app_context");
    if (context.applicationId === applicationId && context.focusedElementRole === role) break;
    await sleep(100);
  }
  return context;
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
