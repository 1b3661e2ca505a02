import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { bootMainWindow, installGlobalErrorReporters } from "./boot";
import { AppRoot } from "./AppRoot";
import { getDiagnosticEvents } from "../../runtime/diagnostics";
import { UsageStatsView } from "../../pages/statistics";
import { VOICE_TRIGGER_KEYS } from "../../pages/voice-trigger-onboarding";
import { installNativeShell, removeNativeShell } from "../../test/support/fake-native-shell";
import { render } from "../../test/support/render";

afterEach(() => removeNativeShell());

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

describe("start-up gate inside the shell", () => {
  it.each([
    ["a plain error text", "no monitor", "无法读取语音触发键状态"],
    ["an error object", new Error("键盘监视器不可用"), "键盘监视器不可用"],
  ])("shows the setup screen with the read failure as %s", async (_name, failure, shown) => {
    const shell = installNativeShell("main");
    shell.answer("get_voice_trigger_status", () => Promise.reject(failure));
    shell.answer("get_voice_trigger_options", VOICE_TRIGGER_KEYS);
    const host = render(<AppRoot />);
    await settle();
    expect(host.querySelector("[data-murla-voice-trigger-onboarding]")).not.toBeNull();
    expect(host.querySelector('[role="alert"]')?.textContent).toBe(shown);
  });

  it("opens the application at once on a loopback origin without asking for a credential", async () => {
    const shell = installNativeShell("main");
    shell.answer("get_voice_trigger_status", { configured: true, key: "F13", displayLabel: "F13", setupVersion: 1 });
    // A credential check would never answer: the application must not wait for one.
    shell.hold("has_workspace_token");
    const host = render(<AppRoot />);
    await settle();
    expect(host.querySelector("[data-murla-shell]")).not.toBeNull();
    expect(host.querySelector('[data-murla-page="overview"]')).not.toBeNull();
  });
});

describe("main window boot", () => {
  it("asks for the theme, the backend origin and the work mode together, before any of them answers", async () => {
    const shell = installNativeShell("main");
    shell.answer("get_voice_trigger_status", { configured: true, key: "F13", displayLabel: "F13", setupVersion: 1 });
    const pending = shell.hold("store_get");
    const container = document.body.appendChild(Object.assign(document.createElement("div"), { id: "root" }));
    const booted = bootMainWindow(document);
    await settle();
    const keys = shell.calls.filter((c) => c.command === "store_get").map((c) => c.args.key);
    expect(keys).toEqual(expect.arrayContaining(["theme", "backendBaseUrl", "workMode"]));
    for (const _ of keys) pending().resolve(null);
    await act(async () => {
      await booted;
    });
    expect(container.childElementCount).toBeGreaterThan(0);
    container.remove();
  });
});

describe("global error reporters", () => {
  it("records uncaught errors and unhandled rejections as diagnostic events", () => {
    const target = new EventTarget() as unknown as Window;
    installGlobalErrorReporters(target);
    target.dispatchEvent(new ErrorEvent("error", { message: "", filename: "main.js", lineno: 3, colno: 7 }));
    const rejection = Object.assign(new Event("unhandledrejection"), { reason: new Error("boom") });
    target.dispatchEvent(rejection);
    const [promise, error] = getDiagnosticEvents();
    expect(error).toMatchObject({
      level: "error",
      source: "window",
      message: "Uncaught error",
      detail: { filename: "main.js", lineno: 3, colno: 7 },
    });
    expect(promise).toMatchObject({
      level: "error",
      source: "promise",
      message: "Unhandled promise rejection",
      detail: { reason: "boom" },
    });
  });
});

describe("usage statistics tab", () => {
  it("shows zeros and hides the lists without history", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const host = render(<UsageStatsView />);
    await settle();
    const text = host.textContent ?? "";
    for (const part of [
      "累计字数0",
      "历史记录0 条",
      "口述时长0 秒",
      "节省时间0 秒",
      "单次最长录音-",
      "日均使用0 次 / 0 字",
    ])
      expect(text).toContain(part);
    expect(host.querySelector('[data-murla-stats="hours"]')).toBeNull();
    expect(text).not.toContain("应用使用次数");
  });
});
