// Steps of insertion_test.sh, run by the probe in Murla's (hidden) main
// window. Between steps the test starts and activates the target programs.
window.__first = await captureTarget("MurlaPlainTarget", "unknown");
return window.__first;
//--
// Another program is in front now: the first target is activated again and
// gets the text by Control+V.
return await window.__MURLA__.invoke("paste_text", { text: "pasted 世界", target: window.__first });
//--
// An editable entry on the accessibility bus takes the text directly.
const context = await captureTarget("org.murla.TextTarget", "AXTextArea");
const result = await window.__MURLA__.invoke("paste_text", { text: "direct 世界", target: context });
return { context, result };
//--
// A password entry gets nothing typed: the text waits on the clipboard and in
// the fallback card.
const context = await captureTarget("org.murla.PasswordTarget", "AXSecureTextField");
const result = await window.__MURLA__.invoke("paste_text", { text: "secret words", target: context });
const state = await window.__MURLA__.invoke("get_overlay_state");
return { context, result, state };
