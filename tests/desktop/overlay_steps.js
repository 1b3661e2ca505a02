// Steps of overlay_test.sh, run by the probe in Murla's main window and (after
// a "//-- overlay" line) in the overlay window. Between steps the test taps
// keys and clicks through XTest and looks at the windows from outside.
const murla = window.__MURLA__;
window.__taps = [];
murla.listen("voice-trigger-test", (e) => window.__taps.push(e.payload.count));
const begun = await murla.invoke("begin_voice_trigger_test", { key: "F13" });
return { begun };
//--
for (let i = 0; i < 60 && window.__taps.length < 2; i += 1) await new Promise((r) => setTimeout(r, 50));
const committed = await window.__MURLA__.invoke("commit_voice_trigger_key");
return { taps: window.__taps.slice(), committed };
//-- overlay
// The first poll of the voice runtime: it takes the toggle that was only
// queued, and from now on toggles are announced too.
const murla = window.__MURLA__;
window.__toggles = [];
murla.listen("ptt-toggle", (e) => window.__toggles.push(e.payload));
const first = await murla.invoke("take_pending_voice_trigger");
const second = await murla.invoke("take_pending_voice_trigger");
const state = await murla.invoke("get_overlay_state");
return { first, second, state };
//-- overlay
for (let i = 0; i < 60 && window.__toggles.length < 1; i += 1) await new Promise((r) => setTimeout(r, 50));
const pending = await window.__MURLA__.invoke("take_pending_voice_trigger");
// Listening takes the pointer: clicks no longer pass through.
await window.__MURLA__.invoke("update_overlay_state", { data: { state: "listening" } });
return { toggles: window.__toggles.slice(), pending };
//-- overlay
await window.__MURLA__.invoke("hide_overlay");
return { state: await window.__MURLA__.invoke("get_overlay_state") };
