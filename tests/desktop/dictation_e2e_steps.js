// Steps of dictation_e2e.sh, run by the probe in the overlay window, which
// hosts the voice runtime. Step 1 records every overlay state the native
// side sends; between the steps the test taps the trigger key, plays the
// phrase into the virtual microphone and taps again. Step 2 waits for the
// outcome and answers what the page, the history and the journal hold.
window.__e2e = { updates: [] };
window.__MURLA__.listen("overlay-state", (event) => {
  window.__e2e.updates.push(event.payload || {});
});
return { window: window.__MURLA__.windowLabel, page: location.pathname };
//--
const invoke = (command, args) => window.__MURLA__.invoke(command, args || {});
const updates = window.__e2e.updates;
const settled = (state) => state === "final" || state === "fallback" || state === "error";
await waitFor(() => updates.some((u) => settled(u.state)));
const overlay = await invoke("get_overlay_state");
const history = await invoke("history_list", { query: { limit: 10 } }).catch((e) => ({ error: String(e) }));
const stats = await invoke("store_get", { key: "stats" }).catch((e) => ({ error: String(e) }));
const sessionIds = [
  ...new Set(updates.map((u) => u.inputSessionId).filter((id) => typeof id === "string" && id !== "")),
];
const journal = [];
for (const sessionId of sessionIds) {
  journal.push(await invoke("input_journal_status", { sessionId }).catch((e) => ({ sessionId, error: String(e) })));
}
return {
  states: updates.map((u) => u.state).filter(Boolean),
  overlay,
  history,
  stats,
  journal,
};
