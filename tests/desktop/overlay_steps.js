// Steps of overlay_test.sh, run by the probe in Murla's main window and (after
// a "//-- overlay" line) in the overlay window. Between steps the test taps
// keys and clicks through XTest and looks at the windows from outside. The
// overlay page runs its own voice runtime meanwhile; while no dictation runs
// it leaves the overlay alone, so the steps can put it into states directly.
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
// Waiting: shown, passes clicks through.
await window.__MURLA__.invoke("show_overlay");
await window.__MURLA__.invoke("update_overlay_state", { data: { state: "waiting" } });
// An event reaches every page, its emitter too, with its payload as sent:
// quotes, backslashes, the line and paragraph separators, other scripts'
// letters and characters beyond the basic plane, numbers of every kind.
const sent = {
  text: 'a "quoted" \\ back\\slash, line\u2028and\u2029paragraph, 中文, 😀, </script>',
  numbers: [0, -1, 2.5, -3e-7, 1e21, 9007199254740991],
  nested: { empty: {}, list: [], flags: [true, false, null] },
};
const heard = [];
const unlisten = window.__MURLA__.listen("overlay-test-echo", (event) => heard.push(event.payload));
await window.__MURLA__.emit("overlay-test-echo", sent);
await waitFor(() => heard.length > 0, "the echoed event");
unlisten();
return {
  state: await window.__MURLA__.invoke("get_overlay_state"),
  echo: JSON.stringify(heard) === JSON.stringify([sent]),
};
//-- overlay
// Listening takes the pointer: clicks no longer pass through.
await window.__MURLA__.invoke("update_overlay_state", { data: { state: "listening" } });
return { state: await window.__MURLA__.invoke("get_overlay_state") };
//-- overlay
await window.__MURLA__.invoke("hide_overlay");
window.__toggles = [];
window.__MURLA__.listen("ptt-toggle", (e) => window.__toggles.push(e.payload));
return { state: await window.__MURLA__.invoke("get_overlay_state") };
//-- overlay
// The committed key's tap, heard by the overlay page, whose runtime answers it.
for (let i = 0; i < 60 && window.__toggles.length < 1; i += 1) await new Promise((r) => setTimeout(r, 50));
return { toggles: window.__toggles.slice() };
