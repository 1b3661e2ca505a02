// Steps of key_monitor_test.sh, run in Murla's main window by the probe.
// Between steps the test taps keys through XTest.
//
// On a fresh data folder the main window shows the trigger-key setup page,
// which begins a test of the first trigger key pressed while nothing is
// chosen. A second test begun here would be restarted (tap count 0) by the
// page as soon as the injected F13 reaches it, so the F13 test is begun the
// way a user begins it: by choosing F13 on the page. With a key chosen the
// page no longer reacts to key presses.
const murla = window.__MURLA__;
window.__taps = [];
murla.listen("voice-trigger-test", (e) => window.__taps.push(e.payload.count));
const before = await murla.invoke("get_voice_trigger_status");
const choice = await waitFor(() =>
  [...document.querySelectorAll(".murla-key-choice")].find((b) => b.textContent === "F13"),
);
choice?.click();
// Chosen and no longer busy: the page's begin_voice_trigger_test has answered.
const chosen = Boolean(await waitFor(() => choice?.classList.contains("is-selected") && !choice.disabled));
const status = await murla.invoke("get_voice_trigger_status");
return { before, chosen, status };
//--
const settle = (p) =>
  p.then(
    (value) => ({ value }),
    (error) => ({ error: String(error) }),
  );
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
