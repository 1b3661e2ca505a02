import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// Runs each entry script against a fresh page holding only its own root
// element, as the three windows load them. The first import of an entry
// transforms its whole module tree, which takes seconds on a busy machine, so
// these tests allow far more than the default time. After each test the
// entry's load is awaited (even when the test gave up on it) and the React
// root it created is unmounted and removed, so nothing renders into the next
// test's page.

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const LOAD_TIMEOUT_MS = 120_000;

let createdRoots: Root[] = [];
let pendingLoad: Promise<unknown> | null = null;
let container: HTMLElement | null = null;

async function load(entry: () => Promise<unknown>): Promise<HTMLElement> {
  const loading = act(async () => {
    await entry();
  });
  pendingLoad = loading.then(
    () => undefined,
    () => undefined,
  );
  await loading;
  return container!;
}

beforeEach(() => {
  vi.resetModules();
  createdRoots = [];
  // Every React root an entry creates is recorded, so the test can unmount it.
  vi.doMock("react-dom/client", async (importOriginal) => {
    const actual = await importOriginal<typeof import("react-dom/client")>();
    return {
      ...actual,
      createRoot: (...args: Parameters<typeof actual.createRoot>) => {
        const root = actual.createRoot(...args);
        createdRoots.push(root);
        return root;
      },
    };
  });
  for (const name of document.documentElement.getAttributeNames()) document.documentElement.removeAttribute(name);
  container = document.createElement("div");
  container.id = "root";
  document.body.replaceChildren(container);
});

afterEach(async () => {
  if (pendingLoad) await pendingLoad;
  pendingLoad = null;
  const roots = createdRoots;
  createdRoots = [];
  await act(async () => {
    for (const root of roots) root.unmount();
  });
  container?.remove();
  container = null;
  vi.doUnmock("react-dom/client");
}, LOAD_TIMEOUT_MS);

describe("entry scripts", { timeout: LOAD_TIMEOUT_MS }, () => {
  it("main page in a plain browser without a trigger key opens the trigger-key setup screen", async () => {
    const root = await load(() => import("./main.tsx"));
    expect(document.documentElement.getAttribute("data-murla-window")).toBe("main");
    expect(document.documentElement.classList.contains("browser-preview")).toBe(true);
    await vi.waitFor(() => expect(root.querySelector("h1")?.textContent).toBe("选择语音触发键"));
    expect(root.querySelector("[data-murla-voice-trigger-onboarding]")).not.toBeNull();
    expect(createdRoots).toHaveLength(1);
  });

  it("overlay page renders the overlay view, which a plain browser shows waiting", async () => {
    const root = await load(() => import("./overlay.tsx"));
    expect(document.documentElement.getAttribute("data-murla-window")).toBe("overlay");
    await vi.waitFor(() =>
      expect(root.querySelector("[data-murla-overlay-state]")?.getAttribute("data-murla-overlay-state")).toBe(
        "waiting",
      ),
    );
    expect(root.querySelectorAll("[data-murla-dot]")).toHaveLength(3);
    expect(createdRoots).toHaveLength(1);
  });

  it("meeting page sets the light-dark colour scheme and renders the meeting window", async () => {
    const root = await load(() => import("./meeting.tsx"));
    expect(document.documentElement.style.colorScheme).toBe("light dark");
    expect(document.documentElement.hasAttribute("data-murla-window")).toBe(false);
    expect(root.querySelector("h1")?.textContent).toBe("会议记录");
    expect(root.textContent).toContain("正在等待会议转写…");
    expect(createdRoots).toHaveLength(1);
  });
});
