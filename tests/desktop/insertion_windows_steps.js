// Steps of insertion_windows_test.sh, run by the probe in Murla's (hidden)
// main window; between them the test starts, hides and activates the
// target programs.
window.__hiding = await captureTarget("MurlaPlainTarget", "unknown");
return window.__hiding;
//--
// The hiding target's window is unmapped now.
const result = await window.__MURLA__.invoke("paste_text", { text: "into a hidden window", target: window.__hiding });
const state = await window.__MURLA__.invoke("get_overlay_state");
return { result, state };
//--
window.__two = await captureTarget("MurlaPlainTarget", "unknown");
return window.__two;
//--
// Another program is in front now.
return await window.__MURLA__.invoke("paste_text", { text: "to the second window", target: window.__two });
