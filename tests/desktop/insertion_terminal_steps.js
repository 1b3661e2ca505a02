// Steps of insertion_terminal_test.sh, run by the probe in Murla's (hidden)
// main window: xterm has the focus.
const context = await captureTarget("XTerm", "unknown");
const result = await window.__MURLA__.invoke("paste_text", { text: "echo héllo 世界", target: context });
return { context, result };
