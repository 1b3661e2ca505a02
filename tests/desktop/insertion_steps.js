// Steps of insertion_test.sh, run by the probe in Murla's (hidden) main
// window. Between steps the test starts and activates the target programs.
const murla = window.__MURLA__;
// Captures the frontmost application until it is `applicationId` with the
// element role `role` (at most about 5 s); the last capture otherwise.
window.__captureUntil = async (applicationId, role) => {
  let context = null;
  for (let i = 0; i < 50; i += 1) {
    context = await window.__MURLA__.invoke("get_active_app_context");
    if (context.applicationId === applicationId && context.focusedElementRole === role) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  return context;
};
window.__first = await window.__captureUntil("MurlaPlainTarget", "unknown");
return window.__first;
//--
// Another program is in front now: the first target is activated again and
// gets the text by Control+V.
return await window.__MURLA__.invoke("paste_text", { text: "pasted 世界", target: window.__first });
//--
// An editable entry on the accessibility bus takes the text directly.
const context = await window.__captureUntil("org.murla.TextTarget", "AXTextArea");
const result = await window.__MURLA__.invoke("paste_text", { text: "direct 世界", target: context });
return { context, result };
//--
// A password entry gets nothing typed: the text waits on the clipboard and in
// the fallback card.
const context = await window.__captureUntil("org.murla.PasswordTarget", "AXSecureTextField");
const result = await window.__MURLA__.invoke("paste_text", { text: "secret words", target: context });
const state = await window.__MURLA__.invoke("get_overlay_state");
return { context, result, state };
