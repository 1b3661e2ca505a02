// Steps of main_window_test.sh: the overview reads its totals again when the
// main window shows it again. Between the steps the test hides the window (as
// its close button does) and a second launch shows it again.
const tile = () =>
  [...document.querySelectorAll('[data-murla-page="overview"] [data-murla-glass="metric-tile"]')]
    .map((el) => el.textContent.replace(/\s+/g, ""))
    .find((text) => text.startsWith("口述字数")) ?? null;
await waitFor(() => document.querySelector("[data-murla-shell]"));
location.hash = "#/";
const before = await waitFor(tile, "the overview's tiles");
// Its reads done (the service state is known once the last one answered), and at rest.
await waitFor(() => document.querySelector("[data-murla-service-state]")?.dataset.murlaServiceState !== "checking");
await sleep(1500);
// A dictation stored meanwhile (as the voice runtime stores one): the totals grow.
await window.__MURLA__.invoke("history_add", {
  record: { id: "o1", timestamp: Date.now(), asrText: "概览", llmText: "概览", charCount: 1234 },
});
await sleep(1000);
return { before, stillShown: tile(), visibility: document.visibilityState };
//--
const tile = () =>
  [...document.querySelectorAll('[data-murla-page="overview"] [data-murla-glass="metric-tile"]')]
    .map((el) => el.textContent.replace(/\s+/g, ""))
    .find((text) => text.startsWith("口述字数")) ?? null;
for (let i = 0; i < 50 && !(tile() ?? "").includes("1.2"); i++) await sleep(100);
return { after: tile(), visibility: document.visibilityState };
