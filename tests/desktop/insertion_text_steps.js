// Steps of insertion_text_test.sh, run by the probe in Murla's (hidden) main
// window; between them the test starts the text targets.
// Two insertions one after the other into "héllo wörld", the caret after
// "héllo ": the first at the caret, the second where the first left it.
const invoke = window.__MURLA__.invoke;
const context = await captureTarget("org.murla.CaretTarget", "AXTextArea");
const first = await invoke("paste_text", { text: "new 世界 ", target: context });
const second = await invoke("paste_text", { text: "again ", target: context });
return { context, first, second };
//--
// "this is a test" with "test" selected.
const context = await captureTarget("org.murla.SelectionTarget", "AXTextArea");
const result = await window.__MURLA__.invoke("paste_text", { text: "success", target: context });
return { context, result };
