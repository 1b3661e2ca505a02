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
