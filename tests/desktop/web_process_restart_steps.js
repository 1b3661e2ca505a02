// Steps of web_process_restart.sh. Step 1 (overlay): the voice runtime's page
// is up. Between steps 1 and 2 the test kills every web process of Murla.
return { window: window.__MURLA__.windowLabel, loadedAt: performance.timeOrigin };
//-- main
// Step 2 (main): the main window's page is back, rendered, with its bridge.
const root = await waitFor(() => {
  const element = document.getElementById("root");
  return element && element.childElementCount > 0 ? element : null;
});
return { window: window.__MURLA__.windowLabel, rendered: root !== null, loadedAt: performance.timeOrigin };
//-- overlay
// Step 3 (overlay): the reloaded overlay records the overlay states of the
// dictation the test runs next.
window.__e2e = { updates: [] };
window.__MURLA__.listen("overlay-state", (event) => window.__e2e.updates.push(event.payload || {}));
return { window: window.__MURLA__.windowLabel, loadedAt: performance.timeOrigin };
//-- overlay
// Step 4 (overlay): the dictation's outcome.
const updates = window.__e2e.updates;
await waitFor(() => updates.some((u) => u.state === "final" || u.state === "fallback" || u.state === "error"));
const history = await window.__MURLA__
  .invoke("history_list", { query: { limit: 10 } })
  .catch((e) => ({ error: String(e) }));
return { states: updates.map((u) => u.state).filter(Boolean), history };
