import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

// Runs each entry script against a fresh page holding only the root element,
// as the three windows load them.

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

async function load(entry: () => Promise<unknown>): Promise<HTMLElement> {
  await act(async () => {
    await entry();
  });
  return document.getElementById("root")!;
}

beforeEach(() => {
  vi.resetModules();
  for (const name of document.documentElement.getAttributeNames()) document.documentElement.removeAttribute(name);
  const root = document.createElement("div");
  root.id = "root";
  document.body.replaceChildren(root);
});

describe("entry scripts", () => {
  it("main page shows the logo, the product name and says the interface is still being built", async () => {
    const root = await load(() => import("../main.tsx"));
    expect(document.documentElement.getAttribute("data-murla-window")).toBe("main");
    expect(root.querySelector("img")?.getAttribute("src")).toMatch(/icon-128\.png$/);
    expect(root.querySelector("h1")?.textContent).toBe("Murla");
    expect(root.textContent).toContain("界面正在建设中");
    expect(root.textContent).toContain("尚未完成");
  });

  it("overlay page renders nothing into its transparent root", async () => {
    const root = await load(() => import("../overlay.tsx"));
    expect(document.documentElement.getAttribute("data-murla-window")).toBe("overlay");
    expect(root.childNodes).toHaveLength(0);
  });

  it("meeting page sets the light-dark colour scheme and renders the meeting window frame", async () => {
    const root = await load(() => import("../meeting.tsx"));
    expect(document.documentElement.style.colorScheme).toBe("light dark");
    expect(document.documentElement.hasAttribute("data-murla-window")).toBe(false);
    expect(root.querySelector("h1")?.textContent).toBe("会议窗口");
    expect(root.textContent).toContain("会议实时视图尚未完成");
  });
});
