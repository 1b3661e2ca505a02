import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { selectableTriggerKey, triggerKeyFromCode, VoiceTriggerOnboarding } from ".";
import { installNativeShell, removeNativeShell, settle } from "../../test/support/fake-native-shell";
import { render } from "../../test/support/render";

const STATUS = {
  configured: true,
  key: "F13",
  displayLabel: "F13",
  setupVersion: 1,
  monitorHealthy: true,
  accessibilityGranted: true,
  inputMonitoringGranted: true,
};

function triggerShell(granted = true) {
  return installNativeShell("main")
    .answer("get_voice_trigger_options", [
      { key: "F13", keyId: "F13", displayLabel: "F13" },
      { key: "F14", keyId: "F14", displayLabel: "F14" },
    ])
    .answer("begin_voice_trigger_test", (args: { key: string }) => ({
      key: args.key,
      keyId: args.key,
      displayLabel: args.key,
    }))
    .answer("get_voice_trigger_status", { ...STATUS, configured: false, inputMonitoringGranted: granted })
    .answer("commit_voice_trigger_key", STATUS)
    .answer("get_voice_trigger_desktop", {
      session: "x11",
      trigger: "key",
      desktop: "gnome",
      toggleCommand: "'/usr/bin/murla' '--toggle'",
      gnomeShortcutAvailable: false,
      gnomeShortcutBinding: null,
    });
}

const finishButton = (host: HTMLElement) =>
  Array.from(host.querySelectorAll("button")).find((b) => b.textContent === "完成设置")!;

afterEach(removeNativeShell);

describe("trigger key from a keyboard code", () => {
  it.each([
    ["AltLeft", null, "OptionLeft"],
    ["AltRight", null, "OptionRight"],
    ["ControlRight", null, "ControlRight"],
    ["ControlLeft", null, null],
    ["F19", null, "F19"],
    ["F12", null, null],
    ["F14", "F13", null],
  ])("%s with %s selected selects %s", (code, selected, key) => {
    expect(selectableTriggerKey(code, selected)).toBe(key);
  });

  it("maps only the listed codes", () => {
    expect(triggerKeyFromCode("KeyA")).toBeNull();
  });
});

describe("setup screen", () => {
  it("commits the key after two test taps, and a later key press does not change the selection", async () => {
    const shell = triggerShell();
    const onComplete = vi.fn();
    const host = render(<VoiceTriggerOnboarding initialError="" onComplete={onComplete} />);
    await act(settle);
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { code: "F13" })));
    await act(settle);
    expect(host.textContent).toContain("请短按所选实体按键两次，已完成 0/2 次。");
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { code: "F14" })));
    await act(settle);
    expect(shell.calls.filter((c) => c.command === "begin_voice_trigger_test").map((c) => c.args)).toEqual([
      { key: "F13" },
    ]);

    act(() => shell.dispatch("voice-trigger-test", { count: 1 }));
    expect(host.querySelector('[aria-label="测试进度 1/2"]')?.querySelectorAll(".is-complete")).toHaveLength(1);
    expect(finishButton(host).disabled).toBe(true);
    act(() => shell.dispatch("voice-trigger-test", { count: 2 }));
    expect(finishButton(host).disabled).toBe(false);
    act(() => finishButton(host).click());
    await act(settle);
    expect(onComplete).toHaveBeenCalledWith(STATUS);
  });

  it("asks for input monitoring when it is not granted, and cancels the test when it closes", async () => {
    const shell = triggerShell(false);
    const host = render(<VoiceTriggerOnboarding initialError="" onComplete={() => {}} />);
    await act(settle);
    act(() =>
      Array.from(host.querySelectorAll("button"))
        .find((b) => b.textContent === "F14")!
        .click(),
    );
    await act(settle);
    expect(host.textContent).toContain("需要输入监控权限才能监听所选按键；辅助功能权限不能替代它。");
    expect(host.textContent).toContain("允许输入监控");
    shell.answer("get_voice_trigger_status", STATUS);
    act(() => void window.dispatchEvent(new Event("focus")));
    await act(settle);
    expect(host.textContent).toContain("请短按所选实体按键两次，已完成 0/2 次。");
    const { unmountRendered } = await import("../../test/support/render");
    unmountRendered();
    expect(shell.commands()).toContain("cancel_voice_trigger_test");
  });

  it("shows the read failure when the options answer is not a list", async () => {
    installNativeShell("main").answer("get_voice_trigger_options", null);
    const host = render(<VoiceTriggerOnboarding initialError="" onComplete={() => {}} />);
    await act(settle);
    expect(host.querySelector('[role="alert"]')?.textContent).toBe("无法读取可用按键，请重新打开 Murla。");
    expect(host.querySelectorAll(".murla-key-choice")).toHaveLength(0);
  });

  it("offers the ten keys in the browser preview", async () => {
    removeNativeShell();
    const host = render(<VoiceTriggerOnboarding initialError="" onComplete={() => {}} />);
    await act(settle);
    expect(host.querySelectorAll(".murla-key-choice")).toHaveLength(10);
  });
});
