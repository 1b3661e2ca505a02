// Rendering the history page until it shows its first 100 records (the rows
// in view drawn), with 10,000 records in the store, against a store of 100 as
// the baseline.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { bench, describe } from "vitest";
import { HistoryPage } from ".";
import { installNativeShell } from "../../test/support/fake-native-shell";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// jsdom lays nothing out: the list's scroller (here the document) gets the
// main window's height, so that the list draws the rows of a window's view.
Object.defineProperty(document.documentElement, "clientHeight", { configurable: true, value: 768 });

function store(size: number) {
  const now = Date.now();
  return Array.from({ length: size }, (_, i) => ({
    id: `r${i}`,
    timestamp: now - i * 600_000,
    asrText: `第 ${i} 条记录的原文`,
    llmText: `第 ${i} 条记录的整理结果\n\n第二段`,
    charCount: 12,
    durationSec: 3.5,
    asrMs: 420,
    llmMs: 310,
    workMode: "server",
    asrProvider: "qwen",
  }));
}

async function renderWith(records: readonly object[]) {
  const shell = installNativeShell("main");
  shell.answer("history_list", ({ query }: { query: { limit: number } }) => records.slice(0, query.limit));
  shell.answer("history_count", records.length);
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  await act(async () => root.render(<HistoryPage />));
  const shown = host.querySelector("[data-murla-history-shown]")?.textContent?.replace(/\s+/g, " ").trim();
  if (
    shown !== `当前显示 ${Math.min(100, records.length)} / ${records.length} 条` ||
    !host.querySelector("[data-murla-history-record]")
  )
    throw new Error(`history page did not show its first page: ${shown}`);
  act(() => root.unmount());
  host.remove();
}

const large = store(10_000);
const small = store(100);

describe("history page render", () => {
  bench("baseline: store of 100 records", () => renderWith(small));
  bench("store of 10,000 records (page asks for 100)", () => renderWith(large));
});
