// Steps of overlay_hidden_test.sh, run by the probe in the overlay window:
// how far the waiting dots' pulse moves in half a second while the window is
// hidden (as after start-up), shown, and hidden again. (`sleep` and
// `waitFor` come from step_helpers.js.)
const murla = window.__MURLA__;
const dots = () => document.querySelectorAll("[data-murla-dot]");
// The pulse's progress in milliseconds of each dot, half a second apart.
const progress = async () => {
  const times = () => [...dots()].map((dot) => dot.getAnimations()[0]?.currentTime ?? null);
  const before = times();
  await sleep(500);
  const after = times();
  return after.map((t, i) => (t === null || before[i] === null ? null : Math.round(t - before[i])));
};
await waitFor(() => dots().length === 3 && document.visibilityState === "hidden");
const hidden = { visibility: document.visibilityState, moved: await progress() };
await murla.invoke("show_overlay");
await murla.invoke("update_overlay_state", { data: { state: "waiting" } });
await waitFor(() => document.visibilityState === "visible");
const shown = { visibility: document.visibilityState, dots: dots().length, moved: await progress() };
await murla.invoke("hide_overlay");
await waitFor(() => document.visibilityState === "hidden");
const hiddenAgain = { visibility: document.visibilityState, moved: await progress() };
return { hidden, shown, hiddenAgain };
