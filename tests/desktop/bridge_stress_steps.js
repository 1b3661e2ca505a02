// Steps for the desktop probe: the history page with 60 stored records,
// then rounds of commands from the page that keep many replies in flight
// (network-pool commands against a closed loopback port, store reads on the
// main thread and events) while the test clicks the navigation and turns the
// mouse wheel over the page.
const invoke = (command, args) => window.__MURLA__.invoke(command, args || {});
// The records the page shows (its toolbar's count; only the rows in view are drawn).
const rows = () =>
  Number(/当前显示 (\d+) \//.exec(document.querySelector("[data-murla-history-shown]")?.textContent ?? "")?.[1] ?? 0);
const result = {};
result.frame = Boolean(await waitFor(() => document.querySelector("[data-murla-shell]"), "the application frame"));
const now = Date.now();
for (let i = 0; i < 60; i++) {
  const text = "滚动记录 " + i;
  await invoke("history_add", {
    record: {
      id: "s" + i,
      timestamp: now - (60 - i) * 60000,
      asrText: text,
      llmText: text,
      charCount: text.length,
      durationSec: 2,
      asrMs: 300,
      llmMs: 200,
    },
  });
}
location.hash = "#/history";
await window.__MURLA__.emit("history-updated");
result.rows = await waitFor(() => rows() >= 60 && rows(), "60 history rows");
// Where the navigation links and the scrolling content are, in the page.
const centre = (element) => {
  const r = element.getBoundingClientRect();
  return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
};
result.links = [...document.querySelectorAll('nav[aria-label="Murla 主导航"] a')].map((a) => ({
  href: a.getAttribute("href"),
  at: centre(a),
}));
const main = document.querySelector("#murla-main-content").getBoundingClientRect();
result.viewport = [innerWidth, innerHeight];
result.content = [
  Math.round(main.left + main.width / 2),
  Math.round((main.top + Math.min(main.bottom, innerHeight)) / 2),
];
return result;
//--
// One round: for 12 s (the probe waits 30 s at most for a step's answer,
// and the replies still in flight come after), 24 loops of commands with their replies in flight
// (16 on the network pool, 6 store reads, 2 that announce history updates
// every 200 ms, so that the page keeps up with the clicks).
const invoke = (command, args) => window.__MURLA__.invoke(command, args || {});
const counts = { network: 0, store: 0, event: 0, rejected: {} };
const until = Date.now() + 12000;
const loop = async (n) => {
  while (Date.now() < until) {
    const kind = n < 16 ? 0 : n < 22 ? 1 : 2;
    try {
      if (kind === 0) {
        await invoke("get_workspace_status", { baseUrl: "http://127.0.0.1:9" });
        counts.network += 1;
      } else if (kind === 1) {
        await invoke("history_list", { query: { limit: 20, offset: (counts.store * 7) % 60 } });
        counts.store += 1;
      } else {
        await window.__MURLA__.emit("history-updated");
        counts.event += 1;
        await new Promise((r) => setTimeout(r, 200));
      }
    } catch (error) {
      const text = String(error).slice(0, 120);
      counts.rejected[text] = (counts.rejected[text] || 0) + 1;
      if (kind === 0) counts.network += 1;
    }
  }
};
// The routes the clicks went through, and how far the wheel scrolled (the
// main window's pages do not scroll yet: their frame grows with the page).
const routes = new Set();
let scrolled = 0;
const content = document.querySelector("#murla-main-content > div");
const watch = async () => {
  while (Date.now() < until) {
    routes.add(location.hash);
    scrolled = Math.max(scrolled, content ? content.scrollTop : 0, document.scrollingElement.scrollTop);
    await new Promise((r) => setTimeout(r, 50));
  }
};
await Promise.all([watch(), ...Array.from({ length: 24 }, (_, n) => loop(n))]);
counts.routes = [...routes].sort();
counts.scrolled = scrolled;
return counts;
