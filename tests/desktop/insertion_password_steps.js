// Steps of insertion_password_test.sh, run by the probe in Murla's (hidden)
// main window; between them the test moves the focus and starts Chromium.
const context = await captureTarget("org.murla.LoginTarget", "AXTextArea");
window.__login = context;
return context;
//--
// The focus is on the password entry now; the target is still the capture
// made in the text entry.
const result = await window.__MURLA__.invoke("paste_text", { text: "first secret", target: window.__login });
const state = await window.__MURLA__.invoke("get_overlay_state");
return { result, state };
//--
return true;
//--
// Chromium's password field has the focus.
const invoke = window.__MURLA__.invoke;
const context = await captureTarget("Chromium", "AXSecureTextField");
const result = await invoke("paste_text", { text: "second secret", target: context });
const unknown = await invoke("paste_text", {
  text: "third secret",
  target: { ...context, focusedElementRole: "unknown", hasCaret: false, isKeyboardFocusable: false, isReadOnly: null },
});
return { context, result, unknown };
//--
// Its text field has the focus now.
const context = await captureTarget("Chromium", "AXTextArea");
const result = await window.__MURLA__.invoke("paste_text", { text: "open words", target: context });
return { context, result };
