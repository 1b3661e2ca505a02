// Steps for the desktop probe (--probe-steps): wait for the application
// frame and start filling the real store with 250 records through the native
// command; wait for them (a busy machine may need more than one step's time);
// page through them on the history page, add one more record natively and
// announce it; press End in the list; search the records; search the
// hotwords; then open the
// diagnostics package, type its description and open its screenshot picker,
// and focus the chosen screenshot's 删除. The test reads the accessibility bus
// after the two searches and the last step.
const result = {};
result.frame = Boolean(await waitFor(() => document.querySelector("[data-murla-shell]")));
location.hash = "#/history";
result.page = Boolean(await waitFor(() => document.querySelector('[data-murla-page="history"]')));
window.__filling = (async () => {
  const now = Date.now();
  // Every seventh record takes two lines, more than a row is thought to take before it is drawn.
  const long =
    "，这一条写得更长一些，好让它在窗口里占两行的高度，比没有画出来之前估计的一行要高出不少，看看列表量出来以后怎样改正它的位置，再多写几个字";
  for (let i = 0; i < 250; i++) {
    const text = "桌面记录 " + i + (i % 7 === 0 ? long : "");
    await window.__MURLA__.invoke("history_add", {
      record: {
        id: "d" + i,
        timestamp: now - (250 - i) * 60000,
        asrText: text,
        llmText: text,
        charCount: text.length,
        durationSec: 2,
        asrMs: 300,
        llmMs: 200,
      },
    });
  }
})();
return result;
//--
await Promise.race([window.__filling, sleep(25000)]);
return { records: await window.__MURLA__.invoke("history_count", { query: {} }) };
//--
const shown = () =>
  (document.querySelector("[data-murla-history-shown]")?.textContent ?? "").replace(/\s+/g, " ").trim();
// The rows drawn: those in and near the view, never all of them.
const drawn = () => document.querySelectorAll("[data-murla-history-record]").length;
const more = () => [...document.querySelectorAll("button")].find((b) => b.textContent === "加载更多");
const result = {};
await window.__MURLA__.emit("history-updated");
await waitFor(() => shown().includes("/ 250"));
result.first = [shown(), drawn() > 0 && drawn() < 100];
more()?.click();
await waitFor(() => shown().startsWith("当前显示 200 "));
result.second = [shown(), drawn() < 100];
more()?.click();
await waitFor(() => shown().startsWith("当前显示 250 "));
result.third = [shown(), Boolean(more())];
// The oldest record is drawn at the end of the list.
const scroller = document.querySelector("#murla-main-content > .custom-scrollbar");
scroller.scrollTo(0, scroller.scrollHeight);
result.oldest = Boolean(await waitFor(() => document.querySelector('[data-murla-history-record="d0"]')));
scroller.scrollTo(0, 0);
await window.__MURLA__.invoke("history_add", {
  record: { id: "native-new", timestamp: Date.now(), asrText: "新加的记录", llmText: "新加的记录", charCount: 5 },
});
result.beforeEvent = Boolean(document.querySelector('[data-murla-history-record="native-new"]'));
await window.__MURLA__.emit("history-updated");
result.afterEvent = Boolean(await waitFor(() => document.querySelector('[data-murla-history-record="native-new"]')));
result.finalShown = shown();
return result;
//--
// End pressed on the first row's 复制 (the test presses it) scrolls the
// content area to its end.
const first = document.querySelector("[data-murla-history-record] button");
first?.focus();
return { focused: document.activeElement?.getAttribute("aria-label") ?? null };
//--
// Where the view came to rest: how far short of the end, and whether the
// oldest record's row is in it.
const area = document.querySelector("#murla-main-content > .custom-scrollbar");
const frame = () => new Promise((done) => requestAnimationFrame(done));
let last = -1;
for (let still = 0, i = 0; still < 10 && i < 300; i += 1) {
  await frame();
  still = area.scrollTop === last ? still + 1 : 0;
  last = area.scrollTop;
}
const view = area.getBoundingClientRect();
const oldest = document.querySelector('[data-murla-history-record="d0"]')?.getBoundingClientRect();
return {
  short: Math.round(area.scrollHeight - area.clientHeight - area.scrollTop),
  oldestInView: oldest !== undefined && oldest.top >= view.top && oldest.bottom <= view.bottom,
};
//--
// Text in the search field: the engine draws controls of its own in a field
// that holds text, and they must not become part of its name.
const shown = () =>
  (document.querySelector("[data-murla-history-shown]")?.textContent ?? "").replace(/\s+/g, " ").trim();
const field = document.querySelector('input[placeholder="搜索历史关键词"]');
field.focus();
Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, "记录 1");
field.dispatchEvent(new Event("input", { bubbles: true }));
return { shown: await waitFor(() => shown().includes("/ 111 ") && shown()) };
//--
// The hotwords page's search field with text in it too.
location.hash = "#/hotwords";
const search = await waitFor(() => document.querySelector('input[placeholder="搜索热词"]'));
Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(search, "Ollama");
search.dispatchEvent(new Event("input", { bubbles: true }));
return { words: await waitFor(() => document.querySelectorAll('[aria-label^="删除 "]').length === 1 && 1) };
//--
// The diagnostics package with a description typed and the focus on its
// screenshot picker, which the test opens with the Return key and whose file
// dialog it answers.
location.hash = "#/settings";
const tab = await waitFor(() =>
  [...document.querySelectorAll("button")].find((b) => b.textContent.includes("反馈与诊断")),
);
tab?.click();
const card = await waitFor(() => document.querySelector("[data-murla-diagnostics-package]"));
const description = card?.querySelector("textarea");
if (description) {
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(description, "按下快捷键没有反应");
  description.dispatchEvent(new Event("input", { bubbles: true }));
}
[...(card?.querySelectorAll("button") ?? [])].find((b) => b.textContent.includes("点击上传截图"))?.focus();
return {
  card: Boolean(card),
  description: description?.value ?? null,
  picker: document.activeElement?.textContent ?? null,
};
//--
// The chosen screenshot's 删除 takes the keyboard focus.
const remove = await waitFor(() => document.querySelector('[data-murla-thumbnail="shot.png"] button'));
remove?.focus();
return { thumbnail: Boolean(remove), focused: remove !== null && document.activeElement === remove };
