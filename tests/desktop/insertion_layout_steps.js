// Steps of insertion_layout_test.sh, run by the probe in Murla's (hidden)
// main window; between them the test switches the keyboard layout.
window.__plain = await captureTarget("MurlaPlainTarget", "unknown");
return window.__plain;
//--
// The layout is Russian now.
return await window.__MURLA__.invoke("paste_text", { text: "под ru ", target: window.__plain });
//--
// Back on us.
return await window.__MURLA__.invoke("paste_text", { text: "back on us", target: window.__plain });
