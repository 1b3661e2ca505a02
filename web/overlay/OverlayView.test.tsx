import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { OverlayActions } from "./overlay-actions";
import { createOverlayStore } from "./overlay-store";
import { OverlayView } from "./OverlayView";
import { installNativeShell, removeNativeShell, settle, type FakeNativeShell } from "../test/support/fake-native-shell";
import { render, unmountRendered } from "../test/support/render";

// The overlay view inside a stand-in native shell of the "overlay" window:
// payloads arrive as "overlay-state" events and the merged get_overlay_state
// answer; the buttons' effects show up as recorded commands and emitted events.

let shell: FakeNativeShell;

beforeEach(() => {
  shell = installNativeShell("overlay");
});

afterEach(removeNativeShell);

interface Mounted {
  readonly root: HTMLElement;
  readonly confirmCancel: ReturnType<typeof vi.fn<() => Promise<boolean>>>;
  readonly logDiagnostic: ReturnType<typeof vi.fn<OverlayActions["logDiagnostic"]>>;
}

interface MountOptions {
  /** What get_overlay_state answers; left as the test arranged it (null by default) when absent. */
  readonly merged?: unknown;
  /** The confirmation dialog's answer, or its failure. */
  readonly confirmed?: boolean | Error;
}

/** Mounts the view with its own store and lets its start-up settle. */
async function mount(options: MountOptions = {}): Promise<Mounted> {
  if ("merged" in options) shell.answer("get_overlay_state", options.merged);
  const confirmed = options.confirmed ?? true;
  const confirmCancel = vi.fn(() =>
    confirmed instanceof Error ? Promise.reject(confirmed) : Promise.resolve(confirmed),
  );
  const logDiagnostic = vi.fn<OverlayActions["logDiagnostic"]>();
  const root = render(<OverlayView store={createOverlayStore()} actions={{ confirmCancel, logDiagnostic }} />);
  await act(settle);
  return { root, confirmCancel, logDiagnostic };
}

function send(...payloads: unknown[]): void {
  act(() => {
    for (const payload of payloads) shell.dispatch("overlay-state", payload);
  });
}

const panelOf = (root: HTMLElement) => root.querySelector<HTMLElement>("[data-murla-overlay-panel]");

/** Each button's accessible name: its label, else its text. */
const buttonNames = (root: HTMLElement) =>
  [...root.querySelectorAll("button")].map((b) => b.getAttribute("aria-label") ?? b.textContent ?? "");

function button(root: HTMLElement, name: string): HTMLButtonElement {
  const found = [...root.querySelectorAll("button")].find(
    (b) => (b.getAttribute("aria-label") ?? b.textContent) === name,
  );
  if (!found) throw new Error(`no button ${name} among ${buttonNames(root).join(", ")}`);
  return found;
}

async function click(root: HTMLElement, name: string): Promise<void> {
  await act(async () => {
    button(root, name).click();
    await settle();
  });
}

/** The events the page emitted, in order, with their payloads. */
const emitted = () =>
  shell.calls.filter((c) => c.command === "plugin:event|emit").map((c) => [c.args.event, c.args.payload]);
const nativeCommands = () => shell.commands().filter((c) => c !== "get_overlay_state" && c !== "plugin:event|emit");

describe("overlay view: payload source", () => {
  it("listens to overlay-state first, then applies the merged payload once", async () => {
    let listenersAtFetch = -1;
    shell.answer("get_overlay_state", () => {
      listenersAtFetch = shell.listenerCount("overlay-state");
      return { state: "listening", layout: "caption", transcriptText: "合并后的状态" };
    });
    const { root } = await mount();
    expect(listenersAtFetch).toBe(1);
    expect(shell.commands().filter((c) => c === "get_overlay_state")).toHaveLength(1);
    expect(root.querySelector(".murla-caption-copy")?.textContent).toBe("合并后的状态");

    // Update objects merge into what the view holds.
    send({ elapsedSec: 4.2 });
    expect(root.querySelector("[data-murla-duration]")?.textContent).toBe("4s");
    expect(root.querySelector(".murla-caption-copy")?.textContent).toBe("合并后的状态");
  });

  it.each([
    ["fails", () => shell.fail("get_overlay_state", "window state unavailable")],
    ["answers null", () => shell.answer("get_overlay_state", null)],
  ])("stays hidden when get_overlay_state %s, and still follows events", async (_name, arrange) => {
    arrange();
    const { root } = await mount();
    expect(root.firstElementChild?.getAttribute("data-murla-overlay-state")).toBe("hidden");
    send({ state: "waiting" });
    expect(root.firstElementChild?.getAttribute("data-murla-overlay-state")).toBe("waiting");
  });

  it("stops listening when unmounted", async () => {
    await mount();
    expect(shell.listenerCount("overlay-state")).toBe(1);
    unmountRendered();
    await settle();
    expect(shell.listenerCount("overlay-state")).toBe(0);
  });

  it("never takes pointer events on its root, only on the panel", async () => {
    const { root } = await mount({ merged: { state: "waiting" } });
    expect(root.firstElementChild?.className).toContain("pointer-events-none");
    expect(panelOf(root)?.className).toContain("pointer-events-auto");
    expect(panelOf(root)?.className).toContain("murla-overlay-panel");
  });
});

interface StateRow {
  readonly payloads: readonly Record<string, unknown>[];
  readonly panel: string;
  readonly texts: readonly string[];
  readonly buttons: readonly string[];
  readonly absent?: readonly string[];
  /** Classes of the caption paragraph. */
  readonly copy?: readonly string[];
  readonly bars?: number;
}

const BARS_24 = { bars: Array.from({ length: 24 }, (_, i) => 4 + (i % 5)) };

describe("overlay view: every state", () => {
  it.each<[string, StateRow]>([
    ["hidden", { payloads: [], panel: "pill", texts: [], buttons: [] }],
    ["waiting", { payloads: [{ state: "waiting", inputSessionId: "s1" }], panel: "pill", texts: [], buttons: [] }],
    [
      "listening with text",
      {
        payloads: [
          {
            state: "listening",
            layout: "caption",
            transcriptText: "今天天气很好",
            elapsedSec: 3.7,
            inputSessionId: "s1",
          },
          BARS_24,
        ],
        panel: "caption",
        texts: ["正在聆听", "3s", "今天天气很好"],
        buttons: ["取消语音输入", "完成并写入"],
        copy: ["murla-caption-copy", "is-live"],
        bars: 18,
      },
    ],
    [
      "listening before any text",
      {
        payloads: [{ state: "listening", showDuration: false }],
        panel: "caption",
        texts: ["正在聆听"],
        absent: ["0s"],
        buttons: ["取消语音输入", "完成并写入"],
        copy: ["murla-caption-copy"],
        bars: 18,
      },
    ],
    [
      "listening near the promotion",
      {
        payloads: [
          {
            state: "listening",
            elapsedSec: 175,
            warning: "长时间录音将在 10 秒后进入会议模式",
            promotionCountdownSec: 10,
            barCount: 12,
          },
        ],
        panel: "caption",
        texts: ["长时间录音将在 5 秒后进入会议模式", "175s"],
        buttons: ["取消语音输入", "完成并写入"],
        copy: ["murla-caption-copy"],
        bars: 12,
      },
    ],
    [
      "thinking with text",
      {
        payloads: [{ state: "thinking", layout: "caption", transcriptText: "正在说的话", elapsedSec: 8 }],
        panel: "caption",
        texts: ["正在整理", "8s", "正在说的话"],
        buttons: ["取消语音输入"],
        copy: ["murla-caption-copy", "is-dimmed"],
        bars: 0,
      },
    ],
    [
      "thinking without text",
      {
        payloads: [{ state: "thinking", elapsedSec: 20 }],
        panel: "pill",
        texts: ["正在整理"],
        buttons: ["取消语音输入"],
      },
    ],
    [
      "final",
      {
        payloads: [{ state: "final", layout: "caption", finalText: "写入的文字", elapsedSec: 9 }],
        panel: "caption",
        texts: ["已写入", "写入的文字"],
        absent: ["9s"],
        buttons: ["关闭提示", "确认并关闭"],
        copy: ["murla-caption-copy"],
      },
    ],
    ["final without text", { payloads: [{ state: "final" }], panel: "pill", texts: [], buttons: [] }],
    [
      "error",
      {
        payloads: [
          { state: "error", layout: "caption", errorMessage: "麦克风未授权，请在“隐私”页允许", elapsedSec: 2 },
        ],
        panel: "caption",
        texts: ["语音输入未完成", "麦克风未授权，请在“隐私”页允许"],
        absent: ["2s"],
        buttons: ["关闭提示", "确认并关闭"],
        copy: ["murla-caption-copy", "is-error"],
      },
    ],
    [
      "persistent error",
      {
        payloads: [
          { state: "error", errorMessage: "会议模式启动失败，录音文字已安全保存在本机", persistentError: true },
        ],
        panel: "caption",
        texts: ["会议模式启动失败，录音文字已安全保存在本机"],
        buttons: ["关闭提示", "我知道了"],
        copy: ["murla-caption-copy", "is-error"],
      },
    ],
    [
      "failed permanent deletion",
      {
        payloads: [
          {
            state: "error",
            errorMessage: "永久删除尚未全部完成，请重试；系统不会将其标记为已彻底删除",
            persistentError: true,
            permanentDeletionRetry: true,
            inputSessionId: "s1",
          },
        ],
        panel: "caption",
        texts: ["永久删除尚未全部完成"],
        buttons: ["再次尝试永久删除"],
        copy: ["murla-caption-copy", "is-error"],
      },
    ],
    [
      "fallback after a refused insertion",
      {
        payloads: [{ state: "fallback", fallbackText: "请粘贴这段话", fallbackReason: "no_writable_target" }],
        panel: "fallback",
        texts: ["识别文本", "当前目标未接受自动写入，文本已经复制到剪贴板。", "请粘贴这段话"],
        buttons: ["关闭提示", "确认复制并关闭"],
      },
    ],
    [
      "fallback without accessibility",
      {
        payloads: [{ state: "fallback", fallbackText: "文字", fallbackReason: "accessibility_permission_denied" }],
        panel: "fallback",
        texts: ["辅助功能权限尚未生效，文本已复制。请重新添加 Murla 后再试。"],
        buttons: ["关闭提示", "确认复制并关闭"],
      },
    ],
    [
      "fallback after a stream failure",
      {
        payloads: [
          { state: "fallback", fallbackText: "听到的部分", fallbackReason: "WebSocket closed before the final" },
        ],
        panel: "fallback",
        texts: [
          "语音输入未能完成。点击确认可将识别到的文本复制到剪贴板。",
          "语音输入失败，请打开“设置 > 诊断”查看详情",
          "听到的部分",
        ],
        absent: ["WebSocket"],
        buttons: ["关闭提示", "确认复制并关闭"],
      },
    ],
    [
      "fallback after the locked keyring refused the journal",
      {
        payloads: [{ state: "fallback", fallbackText: "", fallbackReason: "journal_keychain_create:-25308" }],
        panel: "fallback",
        texts: ["钥匙串已锁定，本次语音输入无法加密保存。请解锁登录钥匙串后重试。"],
        absent: ["journal_keychain", "25308"],
        buttons: ["关闭提示", "确认复制并关闭"],
      },
    ],
    [
      "fallback without text",
      {
        payloads: [{ state: "fallback", fallbackText: "" }],
        panel: "fallback",
        texts: ["（无文本）"],
        buttons: ["关闭提示", "确认复制并关闭"],
      },
    ],
    [
      "meeting",
      {
        payloads: [
          {
            state: "meeting",
            meetingMode: true,
            meetingStatus: "paused",
            meetingDurationSec: 3725,
            meetingSegmentIndex: 2,
            meetingSavingState: "saving",
            meetingNetworkState: "reconnecting",
          },
          BARS_24,
        ],
        panel: "meeting",
        texts: ["会议已暂停", "01:02:05", "第 3 段 · 正在保存 · 正在重连"],
        buttons: ["取消会议并删除内容", "结束会议并保存"],
        bars: 10,
      },
    ],
  ])("%s", async (_name, row) => {
    const { root } = await mount();
    send(...row.payloads);
    const panel = panelOf(root)!;
    expect(panel.getAttribute("data-murla-overlay-panel")).toBe(row.panel);
    for (const text of row.texts) expect(panel.textContent).toContain(text);
    for (const text of row.absent ?? []) expect(panel.textContent).not.toContain(text);
    expect(buttonNames(root)).toEqual(row.buttons);
    if (row.copy) expect([...(root.querySelector(".murla-caption-copy")?.classList ?? [])]).toEqual(row.copy);
    if (row.bars !== undefined) expect(root.querySelectorAll("[data-murla-level-bar]")).toHaveLength(row.bars);
  });

  it("pulses three dots while waiting", async () => {
    const { root } = await mount({ merged: { state: "waiting" } });
    const dots = [...root.querySelectorAll("[data-murla-dot]")];
    expect(dots).toHaveLength(3);
    expect(dots.map((d) => d.className.includes("animate-[dot-pulse_1s_ease-in-out_infinite]"))).toEqual([
      true,
      true,
      true,
    ]);
    expect(dots.map((d) => d.className.match(/\[animation-delay:[^\]]+\]/)?.[0] ?? "none")).toEqual([
      "none",
      "[animation-delay:0.15s]",
      "[animation-delay:0.3s]",
    ]);
  });

  it.each([
    [3, "progress-fill_2s"],
    [20, "progress-fill_4s"],
    [200, "progress-fill_11s"],
  ])("fills the thinking line after %i s of recording with %s", async (elapsedSec, animation) => {
    const { root } = await mount();
    send({ state: "listening", elapsedSec }, { state: "thinking" });
    expect(root.querySelector("[data-murla-progress-fill]")?.className).toContain(
      `animate-[${animation}_cubic-bezier(0.4,0,0.2,1)_forwards]`,
    );
  });

  it("marks the listening status line as a warning", async () => {
    const { root } = await mount();
    send({ state: "listening", warning: "长时间录音将在 10 秒后进入会议模式", promotionCountdownSec: 10 });
    expect(root.querySelector(".murla-caption-status")?.classList.contains("is-warning")).toBe(true);
    send({ state: "waiting" }, { state: "listening" });
    expect(root.querySelector(".murla-caption-status")?.classList.contains("is-warning")).toBe(false);
  });

  it.each([
    ["black-white", "text-[#e5e7eb]", "bg-[#e2e8f0]"],
    ["black-blue", "text-[#bae6fd]", "bg-[#38bdf8]"],
    ["black-rainbow", "text-[#fef08a]", "bg-[#facc15]"],
    ["something else", "text-[#bae6fd]", "bg-[#38bdf8]"],
  ])("colours the duration and the thinking accent of theme %s", async (theme, duration, accent) => {
    const { root } = await mount();
    send({ state: "thinking", theme, transcriptText: "文字" });
    expect(root.querySelector("[data-murla-duration]")?.className).toContain(duration);
    expect([...root.querySelectorAll("*")].filter((e) => e.classList.contains(accent))).toHaveLength(1);
  });
});

describe("overlay view: level bars", () => {
  /** The style a bar should get, read back through the same CSS parser. */
  const styleOf = (height: string, color: string, opacity?: string) => {
    const probe = document.createElement("span");
    probe.style.height = height;
    probe.style.backgroundColor = color;
    if (opacity) probe.style.opacity = opacity;
    return probe.style.cssText;
  };

  it("clamps the listening bars to 3..14 pixels, brightens taller ones and colours them for the bars shown", async () => {
    const { root } = await mount();
    send({ state: "listening", theme: "black-rainbow", bars: [1, 20, 8.5, ...new Array(21).fill(3)] });
    const bars = [...root.querySelectorAll<HTMLElement>("[data-murla-level-bar]")];
    expect(bars).toHaveLength(18);
    expect(bars[0]!.style.cssText).toBe(styleOf("3px", "hsl(140, 95%, 58%)", String(0.72 + (0.28 * 3) / 14)));
    expect(bars[1]!.style.cssText).toBe(styleOf("14px", "hsl(134, 95%, 59%)", "1"));
    expect(bars[2]!.style.height).toBe("8.5px");
    // The last bar shown ends the colour run although 24 bars were sent.
    expect(bars[17]!.style.backgroundColor).toBe(
      styleOf("3px", "hsl(30, 95%, 58%)").match(/background-color: ([^;]+)/)?.[1],
    );
  });

  it("shows the first 10 bars in the meeting pill, 3..12 pixels, without changing their opacity", async () => {
    const { root } = await mount();
    send({ state: "meeting" }, { bars: [20, 2, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7] });
    const bars = [...root.querySelectorAll<HTMLElement>("[data-murla-level-bar]")];
    expect(bars).toHaveLength(10);
    expect(bars.map((b) => b.style.height).slice(0, 3)).toEqual(["12px", "3px", "7px"]);
    expect(bars[0]!.style.opacity).toBe("");
    expect(bars[9]!.style.cssText).toBe(styleOf("7px", "hsl(220, 90%, 55%)"));
  });

  it("rests the bars when the state leaves listening", async () => {
    const { root } = await mount();
    send({ state: "listening", bars: [12, 12, 12, 12, 12, 12, 12, 12] }, { state: "meeting" });
    expect([...root.querySelectorAll<HTMLElement>("[data-murla-level-bar]")].map((b) => b.style.height)).toEqual(
      new Array(8).fill("3px"),
    );
  });
});

describe("overlay view: buttons", () => {
  it.each<
    [
      string,
      Record<string, unknown>,
      string,
      boolean | Error,
      { dialog: boolean; commands: string[]; events: unknown[][] },
    ]
  >([
    [
      "final: close only hides",
      { state: "final", finalText: "好", inputSessionId: "s1" },
      "关闭提示",
      true,
      { dialog: false, commands: ["hide_overlay"], events: [] },
    ],
    [
      "final: confirm only hides",
      { state: "final", finalText: "好", inputSessionId: "s1" },
      "确认并关闭",
      true,
      { dialog: false, commands: ["hide_overlay"], events: [] },
    ],
    [
      "error: confirm hides",
      { state: "error", errorMessage: "错", persistentError: true },
      "我知道了",
      true,
      { dialog: false, commands: ["hide_overlay"], events: [] },
    ],
    [
      "fallback: close hides without a dialog",
      { state: "fallback", fallbackText: "t", inputSessionId: "s1" },
      "关闭提示",
      true,
      { dialog: false, commands: ["hide_overlay"], events: [] },
    ],
    [
      "listening: confirmed cancel asks the runtime",
      { state: "listening", inputSessionId: "s1" },
      "取消语音输入",
      true,
      { dialog: true, commands: [], events: [["overlay-cancel", { inputSessionId: "s1" }]] },
    ],
    [
      "listening: refused cancel does nothing",
      { state: "listening", inputSessionId: "s1" },
      "取消语音输入",
      false,
      { dialog: true, commands: [], events: [] },
    ],
    [
      "listening: a failed dialog counts as no",
      { state: "listening", inputSessionId: "s1" },
      "取消语音输入",
      new Error("dialog failed"),
      { dialog: true, commands: [], events: [] },
    ],
    [
      "listening without an input session: nothing",
      { state: "listening" },
      "取消语音输入",
      true,
      { dialog: false, commands: [], events: [] },
    ],
    [
      "thinking pill: confirmed cancel",
      { state: "thinking", inputSessionId: "s2" },
      "取消语音输入",
      true,
      { dialog: true, commands: [], events: [["overlay-cancel", { inputSessionId: "s2" }]] },
    ],
    [
      "meeting: confirmed cancel names the meeting",
      { state: "meeting", inputSessionId: "s3", meetingId: "m3" },
      "取消会议并删除内容",
      true,
      { dialog: true, commands: [], events: [["overlay-cancel", { inputSessionId: "s3", meetingId: "m3" }]] },
    ],
    [
      "listening: finish",
      { state: "listening", inputSessionId: "s1" },
      "完成并写入",
      true,
      { dialog: false, commands: [], events: [["overlay-complete", undefined]] },
    ],
    [
      "meeting: finish",
      { state: "meeting", inputSessionId: "s1" },
      "结束会议并保存",
      true,
      { dialog: false, commands: [], events: [["overlay-complete", undefined]] },
    ],
    [
      "retry of a failed deletion",
      { state: "error", permanentDeletionRetry: true, inputSessionId: "s4", meetingId: "m4" },
      "再次尝试永久删除",
      true,
      { dialog: false, commands: [], events: [["overlay-cancel", { inputSessionId: "s4", meetingId: "m4" }]] },
    ],
    [
      "retry without an input session leaves it out",
      { state: "error", permanentDeletionRetry: true, meetingId: "m5" },
      "再次尝试永久删除",
      true,
      { dialog: false, commands: [], events: [["overlay-cancel", { meetingId: "m5" }]] },
    ],
  ])("%s", async (_name, payload, name, confirmed, expected) => {
    const { root, confirmCancel } = await mount({ confirmed });
    send(payload);
    await click(root, name);
    expect(confirmCancel).toHaveBeenCalledTimes(expected.dialog ? 1 : 0);
    expect(nativeCommands()).toEqual(expected.commands);
    expect(emitted()).toEqual(expected.events);
  });

  it("acts on the identity shown when the button was pressed", async () => {
    let answer: (confirmed: boolean) => void = () => undefined;
    const confirmCancel = vi.fn(() => new Promise<boolean>((resolve) => (answer = resolve)));
    shell.answer("get_overlay_state", { state: "listening", inputSessionId: "first" });
    const root = render(<OverlayView store={createOverlayStore()} actions={{ confirmCancel }} />);
    await act(settle);
    button(root, "取消语音输入").click();
    send({ state: "waiting", inputSessionId: "second" });
    await act(async () => {
      answer(true);
      await settle();
    });
    expect(emitted()).toEqual([["overlay-cancel", { inputSessionId: "first" }]]);
  });

  it.each([
    ["永久删除并取消", [["overlay-cancel", { inputSessionId: "s1" }]]],
    ["继续录音", []],
  ])("asks the native warning dialog by default: %s", async (pressed, events) => {
    shell
      .answer("get_overlay_state", { state: "listening", inputSessionId: "s1" })
      .answer("plugin:dialog|message", pressed);
    const root = render(<OverlayView store={createOverlayStore()} />);
    await act(settle);
    await click(root, "取消语音输入");
    const dialog = shell.calls.filter((c) => c.command === "plugin:dialog|message");
    expect(dialog.map((c) => [c.args.kind, c.args.title])).toEqual([["warning", "取消并永久删除本次内容？"]]);
    expect(emitted()).toEqual(events);
  });

  it("copies the fallback text, records its length only, then hides", async () => {
    const { root, logDiagnostic } = await mount({
      merged: { state: "fallback", fallbackText: "两个字", fallbackReason: "no_writable_target" },
    });
    await click(root, "确认复制并关闭");
    expect(shell.calls.filter((c) => c.command !== "get_overlay_state")).toEqual([
      { command: "copy_text", args: { text: "两个字" } },
      { command: "hide_overlay", args: {} },
    ]);
    expect(logDiagnostic.mock.calls).toEqual([["info", "overlay", "兜底卡片复制成功", { textLen: 3 }]]);
  });

  it("records a failed copy and still hides", async () => {
    shell.fail("copy_text", "clipboard unavailable");
    const { root, logDiagnostic } = await mount();
    send({ state: "fallback", fallbackText: "文字" });
    await click(root, "确认复制并关闭");
    expect(nativeCommands()).toEqual(["copy_text", "hide_overlay"]);
    expect(logDiagnostic.mock.calls).toEqual([
      ["error", "overlay", "兜底卡片复制失败", { error: "clipboard unavailable" }],
    ]);
  });

  it("only hides when the fallback card has no text", async () => {
    const { root, logDiagnostic } = await mount({ merged: { state: "fallback", fallbackText: "" } });
    await click(root, "确认复制并关闭");
    expect(nativeCommands()).toEqual(["hide_overlay"]);
    expect(logDiagnostic).not.toHaveBeenCalled();
  });

  it("swallows a failed hide", async () => {
    shell.fail("hide_overlay", "no window");
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { root } = await mount({ merged: { state: "final", finalText: "好" } });
    await click(root, "关闭提示");
    expect(nativeCommands()).toEqual(["hide_overlay"]);
  });

  it.each<[string, boolean, Record<string, unknown>, string]>([
    ["caption cancel", true, { state: "listening" }, "取消语音输入"],
    ["caption finish", true, { state: "listening" }, "完成并写入"],
    ["caption confirm", true, { state: "final", finalText: "好" }, "确认并关闭"],
    ["caption retry", true, { state: "error", permanentDeletionRetry: true }, "再次尝试永久删除"],
    ["meeting cancel", true, { state: "meeting" }, "取消会议并删除内容"],
    ["meeting finish", true, { state: "meeting" }, "结束会议并保存"],
    ["fallback close", false, { state: "fallback" }, "关闭提示"],
    ["fallback confirm", false, { state: "fallback" }, "确认复制并关闭"],
    ["thinking pill cancel", false, { state: "thinking" }, "取消语音输入"],
  ])("%s prevents the mouse-down default (so keyboard focus stays): %s", async (_name, prevented, payload, name) => {
    const { root } = await mount();
    send(payload);
    const press = new MouseEvent("mousedown", { bubbles: true, cancelable: true });
    button(root, name).dispatchEvent(press);
    expect(press.defaultPrevented).toBe(prevented);
  });
});

describe("overlay view: caption scrolling", () => {
  let trackHeight = 72;
  /** Each live observer's callback with the elements it watches. */
  let observers: Array<{ callback: () => void; targets: Element[] }> = [];

  beforeEach(() => {
    trackHeight = 72;
    observers = [];
    // jsdom lays nothing out: the viewport is three lines high and the track as high as the test says.
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
      if (this.classList.contains("murla-caption-viewport")) return 72;
      if (this.classList.contains("murla-caption-track")) return trackHeight;
      return 0;
    });
    vi.stubGlobal(
      "ResizeObserver",
      class {
        readonly entry: { callback: () => void; targets: Element[] };
        constructor(callback: () => void) {
          this.entry = { callback, targets: [] };
          observers.push(this.entry);
        }
        observe(target: Element) {
          this.entry.targets.push(target);
        }
        disconnect() {
          observers = observers.filter((o) => o !== this.entry);
        }
      },
    );
  });

  afterEach(() => vi.unstubAllGlobals());

  const offsetOf = (root: HTMLElement) =>
    root.querySelector<HTMLElement>(".murla-caption-track")!.style.getPropertyValue("--murla-caption-offset");
  const overflowing = (root: HTMLElement) =>
    root.querySelector(".murla-caption-viewport")!.classList.contains("is-overflowing");

  it("moves a five-line caption up two lines and fades its top edge", async () => {
    const { root } = await mount();
    expect(root.querySelector(".murla-caption-viewport")).toBeNull();
    trackHeight = 72;
    send({ state: "listening", transcriptText: "一行" });
    expect(offsetOf(root)).toBe("0px");
    expect(overflowing(root)).toBe(false);
    expect(
      root.querySelector<HTMLElement>(".murla-caption-viewport")!.style.getPropertyValue("--murla-caption-height"),
    ).toBe("72px");

    trackHeight = 5 * 24;
    send({ transcriptText: "五行的文字" });
    expect(offsetOf(root)).toBe("48px");
    expect(overflowing(root)).toBe(true);
  });

  it("measures again when the caption changes size without new text", async () => {
    const { root } = await mount();
    send({ state: "listening", transcriptText: "文字" });
    expect(offsetOf(root)).toBe("0px");
    trackHeight = 100;
    const track = root.querySelector(".murla-caption-track")!;
    act(() => observers.filter((o) => o.targets.includes(track)).forEach((o) => o.callback()));
    expect(offsetOf(root)).toBe("28px");
  });
});
