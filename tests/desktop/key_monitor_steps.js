// Steps of key_monitor_test.sh, run in Murla's main window by the probe.
// Between steps the test taps keys through XTest.
const murla = window.__MURLA__;
window.__taps = [];
murla.listen("voice-trigger-test", (e) => window.__taps.push(e.payload.count));
const before = await murla.invoke("get_voice_trigger_status");
const begun = await murla.invoke("begin_voice_trigger_test", { key: "F13" });
const status = await murla.invoke("get_voice_trigger_status");
return { before, begun, status };
//--
const settle = (p) => p.then((value) => ({ value }), (error) => ({ error: String(error) }));
for (let i = 0; i < 60 && window.__taps.length < 2; i += 1) await new Promise((r) => setTimeout(r, 50));
const taps = window.__taps.slice();
const committed = await settle(window.__MURLA__.invoke("commit_voice_trigger_key"));
window.__taps = [];
const optionTest = await window.__MURLA__.invoke("begin_voice_trigger_test", { key: "OptionLeft" });
return { taps, committed, optionTest };
//--
await new Promise((r) => setTimeout(r, 300));
return { taps: window.__taps.slice() };
//--
for (let i = 0; i < 60 && window.__taps.length < 1; i += 1) await new Promise((r) => setTimeout(r, 50));
const taps = window.__taps.slice();
await window.__MURLA__.invoke("cancel_voice_trigger_test");
const status = await window.__MURLA__.invoke("get_voice_trigger_status");
return { taps, status };
