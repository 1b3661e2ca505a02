// Steps of ready_sound_test.sh, run by the probe in the overlay window,
// which hosts the voice runtime. Between the steps the test taps the
// trigger key. Each dictation waits for its capture to run (the page's mark
// of its first captured frame, on the wall clock in ms since the epoch),
// then for its outcome.
window.__readySound = {
  updates: [],
  since: performance.now(),
  // The wall-clock time of the page's mark `step` after `since`, once there.
  markSince: (step) => {
    const since = window.__readySound.since;
    const mark = performance.getEntriesByName(`murla:${step}`).find((entry) => entry.startTime > since);
    return mark ? performance.timeOrigin + mark.startTime : null;
  },
  // When the microphone was asked for and when its first frame came.
  capture: async (which) => {
    const running = await waitFor(
      () => window.__readySound.markSince("capture-running"),
      `the ${which} capture running`,
    );
    return {
      captureOpen: window.__readySound.markSince("capture-open"),
      captureRunning: running,
    };
  },
  settled: () =>
    window.__readySound.updates.find((u) => u.state === "final" || u.state === "fallback" || u.state === "error"),
};
window.__MURLA__.listen("overlay-state", (event) => window.__readySound.updates.push(event.payload || {}));
return { window: window.__MURLA__.windowLabel };
//--
// The first dictation, with the ready sound switched on (its default):
// until its capture runs.
return await window.__readySound.capture("first");
//--
const outcome = await waitFor(window.__readySound.settled, "the first dictation's outcome");
// Switched off as the settings page does; the next dictation reads it.
const stored = await window.__MURLA__.invoke("store_set", { key: "readySoundEnabled", value: false }).then(
  () => "stored",
  (error) => String(error),
);
window.__readySound.updates = [];
window.__readySound.since = performance.now();
return { outcome: outcome ? outcome.state : null, stored };
//--
// The second dictation, switched off: until its capture runs.
return await window.__readySound.capture("second");
//--
const outcome = await waitFor(window.__readySound.settled, "the second dictation's outcome");
return { outcome: outcome ? outcome.state : null };
