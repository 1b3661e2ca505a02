// Steps of wayland_dictation_test.sh, run by the probe in the overlay
// window, which hosts the voice runtime. Step 1 records every overlay state
// the native side sends; each later step waits until the dictation the test
// started meanwhile has settled (a final text, the card or an error after
// its listening: what the overlay still sends of an earlier dictation, such
// as a card shown again with its final text, comes before that), answers
// its states, the overlay's state and the history, and starts recording
// afresh for the next one.
window.__wayland = { updates: [] };
window.__MURLA__.listen("overlay-state", (event) => {
  window.__wayland.updates.push(event.payload || {});
});
return { window: window.__MURLA__.windowLabel };
//--
const invoke = (command, args) => window.__MURLA__.invoke(command, args || {});
const settled = (state) => state === "final" || state === "fallback" || state === "error";
const settledAfterListening = () => {
  const states = window.__wayland.updates.map((u) => u.state);
  const listening = states.indexOf("listening");
  return listening >= 0 && states.slice(listening).some(settled);
};
await waitFor(settledAfterListening);
const states = window.__wayland.updates.map((u) => u.state).filter(Boolean);
window.__wayland.updates = [];
const overlay = await invoke("get_overlay_state");
const history = await invoke("history_list", { query: { limit: 10 } }).catch((e) => ({ error: String(e) }));
return { states, overlay, history };
