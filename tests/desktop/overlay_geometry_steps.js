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
//--
// A dictation, with the calls the voice runtime makes one after another:
// the waiting pill, the live caption and the thinking caption.
const invoke = window.__MURLA__.invoke;
window.__target = await captureTarget("MurlaPlainTarget", "unknown");
await invoke("update_overlay_state", { data: { state: "waiting", layout: "base" } });
await invoke("show_overlay");
await invoke("update_overlay_state", { data: { state: "listening", layout: "caption", transcriptText: "a text" } });
await invoke("show_overlay");
await invoke("update_overlay_state", { data: { state: "thinking", layout: "caption", transcriptText: "a text" } });
return window.__target;
//--
// The insertion hides the overlay, and at once the final caption shows it.
const invoke = window.__MURLA__.invoke;
const result = await invoke("paste_text", { text: "a text", target: window.__target });
await invoke("update_overlay_state", { data: { state: "final", layout: "caption", finalText: "a text" } });
await invoke("show_overlay");
return result;
//--
// The final caption's time is up; the next dictation starts.
const invoke = window.__MURLA__.invoke;
await invoke("hide_overlay");
await invoke("update_overlay_state", { data: { state: "waiting", layout: "base" } });
await invoke("show_overlay");
return await invoke("get_overlay_state");
//--
await window.__MURLA__.invoke("hide_overlay");
return await window.__MURLA__.invoke("get_overlay_state");
//--
// The program with the focus is on the other monitor now.
const invoke = window.__MURLA__.invoke;
await invoke("update_overlay_state", { data: { state: "waiting", layout: "base" } });
await invoke("show_overlay");
return await invoke("get_overlay_state");
