// Steps of voice_trigger_setup_test.sh, run in Murla's main window by the
// probe. Between steps the test presses F13 through XTest; the page is only
// read and clicked, every trigger-key command is the page's own.
const page = () => document.querySelector("[data-murla-voice-trigger-onboarding]");
const choices = () => [...document.querySelectorAll(".murla-key-choice")];
// The test box's second line, and the progress group's label.
const line = () =>
  page()?.querySelector('[aria-label^="测试进度"]')?.previousElementSibling?.lastElementChild?.lastElementChild
    ?.textContent ?? null;
const progress = () => page()?.querySelector('[aria-label^="测试进度"]')?.getAttribute("aria-label") ?? null;
const finish = () => [...document.querySelectorAll("button")].find((b) => b.textContent === "完成设置");
// Each step is a script of its own: the later ones take these from here.
window.__setup = { page, choices, line, progress, finish };
// The page must hold the keyboard focus for a key press to choose a key.
const shown = Boolean(await waitFor(() => page() && choices().length === 10 && document.hasFocus()));
return { shown, selected: choices().filter((b) => b.classList.contains("is-selected")).length, line: line() };
//--
// After one press of F13: F13 chosen by the key press, its test begun.
const { choices, line, progress, finish } = window.__setup;
const f13 = choices().find((b) => b.textContent === "F13");
const chosen = Boolean(await waitFor(() => f13?.classList.contains("is-selected") && !f13.disabled));
return { chosen, line: line(), progress: progress(), finishDisabled: finish()?.disabled ?? null };
//--
// After the first test tap.
const { page, line, progress, finish } = window.__setup;
await waitFor(() => progress() === "测试进度 1/2");
return {
  line: line(),
  progress: progress(),
  complete: page().querySelectorAll(".is-complete").length,
  finishDisabled: finish()?.disabled ?? null,
};
//--
// After the second test tap: finish the setup from the page.
const { page, line, progress, finish } = window.__setup;
const enabled = Boolean(await waitFor(() => finish() && !finish().disabled));
const before = { line: line(), progress: progress(), enabled };
finish()?.click();
const overview = Boolean(
  await waitFor(() => document.querySelector('[data-murla-shell] [data-murla-page="overview"]')),
);
const status = await window.__MURLA__.invoke("get_voice_trigger_status");
return { before, overview, setupGone: page() === null, status };
