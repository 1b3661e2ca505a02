import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { HotwordsPage } from ".";
import {
  installNativeShell,
  removeNativeShell,
  settle,
  type FakeNativeShell,
} from "../../test/support/fake-native-shell";
import { render } from "../../test/support/render";

/** A store held in a map; `failing` makes every read fail with its text while set. */
function storeShell(initial: Record<string, unknown> = {}) {
  const stored = new Map<string, unknown>(Object.entries(initial));
  const control = { failing: null as string | null };
  const shell: FakeNativeShell = installNativeShell("main")
    .answer("store_get", (args: { key: string }) => {
      if (control.failing !== null) return Promise.reject(control.failing);
      return stored.has(args.key) ? stored.get(args.key) : null;
    })
    .answer("store_set", (args: { key: string; value: unknown }) => {
      stored.set(args.key, args.value);
      return null;
    });
  return { shell, stored, control };
}

const writes = (shell: FakeNativeShell) =>
  shell.calls.filter((c) => c.command === "store_set").map((c) => (c.args as { key: string }).key);

async function show(element: React.ReactElement) {
  const host = render(element);
  await act(settle);
  return host;
}

function button(host: HTMLElement, text: string): HTMLButtonElement {
  const found = Array.from(host.querySelectorAll("button")).find(
    (b) => b.textContent?.trim() === text || b.getAttribute("aria-label") === text,
  );
  if (!found) throw new Error(`no button ${text}`);
  return found;
}

function type(input: HTMLInputElement | HTMLTextAreaElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

afterEach(removeNativeShell);

describe("hotwords page", () => {
  it("stores the built-in defaults on its first load and shows the 18 words", async () => {
    const { stored } = storeShell();
    const host = await show(<HotwordsPage />);
    expect(host.textContent).toContain("当前 18 / 1000 个热词");
    expect(stored.get("builtinSetActive")).toEqual({ ai: true });
    expect((stored.get("builtinSetWords") as Record<string, string[]>).ai).toHaveLength(18);
  });

  it("keeps editing off after a failed load and stores nothing until a reload succeeds", async () => {
    const { shell, control, stored } = storeShell({
      customHotwordThemes: [{ id: "t", name: "项目", words: ["Murla"] }],
      customThemeActive: { t: true },
    });
    control.failing = "database is locked";
    const host = await show(<HotwordsPage />);
    expect(host.querySelector("[role=alert]")?.textContent).toContain("database is locked");
    const nameField = host.querySelector<HTMLInputElement>('input[placeholder^="新建分类"]')!;
    expect(nameField.disabled).toBe(true);
    expect(host.querySelector("[data-hotword-card]")).toBeNull();
    expect(writes(shell)).toEqual([]);

    control.failing = null;
    act(() => button(host, "重新加载").click());
    await act(settle);
    expect(host.querySelector("[role=alert]")).toBeNull();
    expect(host.textContent).toContain("项目");
    type(host.querySelector<HTMLInputElement>('input[placeholder^="新建分类"]')!, "会议");
    act(() => button(host, "添加").click());
    await act(settle);
    expect((stored.get("customHotwordThemes") as { name: string }[]).map((t) => t.name)).toEqual(["会议", "项目"]);
  });

  it("removes a word from every card that holds it", async () => {
    const { stored } = storeShell({
      customHotwordThemes: [{ id: "t", name: "项目", words: ["GPT", "Murla"] }],
      customThemeActive: { t: true },
    });
    const host = await show(<HotwordsPage />);
    act(() => button(host, "删除 GPT").click());
    await act(settle);
    expect((stored.get("customHotwordThemes") as { words: string[] }[])[0]!.words).toEqual(["Murla"]);
    expect((stored.get("builtinSetWords") as Record<string, string[]>).ai).not.toContain("GPT");
    expect(host.querySelector('[aria-label="删除 GPT"]')).toBeNull();
  });
});

describe("text replacements tab", () => {
  it("keeps the stored rules after a failed load and shows the error", async () => {
    const { shell, control } = storeShell({ textReplacements: [{ id: "r", from: "ab", to: "x", enabled: true }] });
    control.failing = "disk I/O error";
    const host = await show(<HotwordsPage />);
    act(() => button(host, "文本替换").click());
    await act(settle);
    expect(host.querySelector("[role=alert]")?.textContent).toContain("disk I/O error");
    expect(host.querySelector<HTMLInputElement>('input[aria-label="原文"]')!.disabled).toBe(true);
    expect(writes(shell).filter((k) => k === "textReplacements")).toEqual([]);
  });

  it("stores the normalised list once shown and appends an added rule", async () => {
    const { stored } = storeShell({ textReplacements: [{ from: "ab", to: "x" }] });
    const host = await show(<HotwordsPage />);
    act(() => button(host, "文本替换").click());
    await act(settle);
    const rules = stored.get("textReplacements") as { id: string; enabled: boolean }[];
    expect(rules[0]).toMatchObject({ from: "ab", to: "x", enabled: true });
    expect(rules[0]!.id).not.toBe("");
    type(host.querySelector<HTMLInputElement>('input[aria-label="原文"]')!, " ab ");
    act(() => button(host, "添加").click());
    await act(settle);
    expect(stored.get("textReplacements")).toHaveLength(1);
    expect(host.querySelector<HTMLInputElement>('input[aria-label="原文"]')!.value).toBe("");
    type(host.querySelector<HTMLInputElement>('input[aria-label="原文"]')!, "Murla");
    act(() => button(host, "添加").click());
    await act(settle);
    expect((stored.get("textReplacements") as { from: string; to: string }[])[1]).toMatchObject({
      from: "Murla",
      to: "",
    });
  });
});
