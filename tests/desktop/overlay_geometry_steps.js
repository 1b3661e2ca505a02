// Steps of overlay_geometry_test.sh, run by the probe in Murla's (hidden)
// main window: one overlay update (or hide) per step, the test reading the
// window's geometry in between.
return true;
//--
const invoke = window.__MURLA__.invoke;
await invoke("update_overlay_state", { data: { state: "waiting", layout: "base", baseWidth: 200 } });
await invoke("show_overlay");
return await invoke("get_overlay_state");
//--
await window.__MURLA__.invoke("update_overlay_state", { data: { state: "listening", layout: "caption" } });
return await window.__MURLA__.invoke("get_overlay_state");
//--
await window.__MURLA__.invoke("update_overlay_state", {
  data: { state: "fallback", fallbackText: "a card", fallbackReason: "no_writable_target" },
});
return await window.__MURLA__.invoke("get_overlay_state");
//--
await window.__MURLA__.invoke("update_overlay_state", { data: { state: "listening", layout: "caption" } });
return await window.__MURLA__.invoke("get_overlay_state");
//--
await window.__MURLA__.invoke("update_overlay_state", { data: { state: "final", layout: "caption" } });
return await window.__MURLA__.invoke("get_overlay_state");
//--
await window.__MURLA__.invoke("update_overlay_state", { data: { state: "final", layout: "base" } });
return await window.__MURLA__.invoke("get_overlay_state");
//--
await window.__MURLA__.invoke("hide_overlay");
return await window.__MURLA__.invoke("get_overlay_state");
//--
const invoke = window.__MURLA__.invoke;
await invoke("update_overlay_state", { data: { state: "waiting", layout: "base" } });
await invoke("show_overlay");
return await invoke("get_overlay_state");
//--
await window.__MURLA__.invoke("update_overlay_state", {
  data: { state: "fallback", fallbackText: "a card", fallbackReason: "no_writable_target" },
});
return await window.__MURLA__.invoke("get_overlay_state");
//--
await window.__MURLA__.invoke("hide_overlay");
return await window.__MURLA__.invoke("get_overlay_state");
