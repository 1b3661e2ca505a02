// Steps of journal_faults_test.sh, run by the probe in the overlay window,
// which hosts the voice runtime. Step 1 records every overlay state the
// native side sends; between the steps the test dictates. Each later step
// waits for the state that ends the dictation begun since the step before,
// and answers with it and with what the fallback card shows.
const faults = { updates: [], seen: 0 };
window.__faults = faults;
window.__MURLA__.listen("overlay-state", (event) => {
  faults.updates.push(event.payload || {});
});
const settled = (update) => update.state === "final" || update.state === "fallback";
faults.outcome = async () => {
  const end = await waitFor(() => faults.updates.slice(faults.seen).find(settled), "the end of the dictation");
  const since = faults.updates.slice(faults.seen);
  const sessions = [...new Set(since.map((u) => u.inputSessionId).filter((id) => typeof id === "string" && id))];
  faults.seen = faults.updates.length;
  const card =
    end?.state === "fallback"
      ? await waitFor(() => document.querySelector("[data-murla-overlay-panel=fallback]"))
      : null;
  const text = (selector) => card?.querySelector(selector)?.textContent ?? null;
  return {
    state: end?.state ?? null,
    reason: end?.fallbackReason ?? null,
    sessions,
    card: card && { message: text("[data-murla-fallback-message]"), reason: text("[data-murla-fallback-reason]") },
  };
};
return { window: window.__MURLA__.windowLabel };
//--
return await window.__faults.outcome();
//--
return await window.__faults.outcome();
//--
return await window.__faults.outcome();
