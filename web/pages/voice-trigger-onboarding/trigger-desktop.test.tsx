import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import {
  MODIFIER_LINE,
  PORTAL_LINE,
  triggerDesktopNote,
  VoiceTriggerOnboarding,
  type GnomeOffer,
  type VoiceTriggerDesktop,
} from ".";
import { installNativeShell, removeNativeShell, settle } from "../../test/support/fake-native-shell";
import { render, unmountRendered } from "../../test/support/render";

const COMMAND = "'/usr/bin/murla' '--toggle'";

function desktop(overrides: Partial<VoiceTriggerDesktop>): VoiceTriggerDesktop {
  return {
    session: "wayland",
    trigger: "shortcut",
    desktop: "gnome",
    toggleCommand: COMMAND,
    gnomeShortcutAvailable: true,
    gnomeShortcutBinding: null,
    ...overrides,
  };
}

afterEach(removeNativeShell);

describe("what the setup page says of the trigger", () => {
  it("says nothing on X11, where the key itself is heard", () => {
    expect(triggerDesktopNote(desktop({ session: "x11", trigger: "key" }), "F13")).toBeNull();
  });

  it("names the portal's confirmation where the desktop has the portal", () => {
    expect(triggerDesktopNote(desktop({ trigger: "portal", gnomeShortcutAvailable: false }), "F13")).toEqual({
      lines: [PORTAL_LINE],
      code: null,
      gnome: { kind: "none" },
    });
  });

  it.each<[string, Partial<VoiceTriggerDesktop>, string | null, string | null]>([
    ["sway, a function key", { desktop: "sway" }, "F15", `bindsym F15 exec ${COMMAND}`],
    ["sway, right Control", { desktop: "sway" }, "ControlRight", `bindsym Control_R exec ${COMMAND}`],
    ["Hyprland, left Alt", { desktop: "hyprland" }, "OptionLeft", `bind = , Alt_L, exec, ${COMMAND}`],
    ["KDE without the portal", { desktop: "kde" }, "F13", COMMAND],
    ["GNOME", {}, "F13", COMMAND],
  ])("%s: the line to add", (_name, overrides, selected, code) => {
    expect(triggerDesktopNote(desktop(overrides), selected)?.code).toBe(code);
  });

  it.each<[string, Partial<VoiceTriggerDesktop>, string | null, GnomeOffer]>([
    ["no key yet", {}, null, { kind: "choose-key" }],
    ["no key yet, one made before", { gnomeShortcutBinding: "F14" }, null, { kind: "created", binding: "F14" }],
    ["a function key", {}, "F13", { kind: "create", key: "F13", replaces: null }],
    [
      "another key than the shortcut's",
      { gnomeShortcutBinding: "F13" },
      "F14",
      { kind: "create", key: "F14", replaces: "F13" },
    ],
    ["the shortcut's key", { gnomeShortcutBinding: "F13" }, "F13", { kind: "created", binding: "F13" }],
    ["a modifier key", {}, "OptionRight", { kind: "modifier" }],
    ["GNOME without its schemas", { gnomeShortcutAvailable: false }, "F13", { kind: "none" }],
    ["sway", { desktop: "sway", gnomeShortcutAvailable: false }, "F13", { kind: "none" }],
  ])("GNOME's shortcut, %s", (_name, overrides, selected, offer) => {
    expect(triggerDesktopNote(desktop(overrides), selected)?.gnome).toEqual(offer);
  });
});

describe("the setup page on a Wayland session", () => {
  function waylandShell(answer: unknown) {
    return installNativeShell("main")
      .answer("get_voice_trigger_options", [
        { key: "ControlRight", keyId: "ControlRight", displayLabel: "右 ⌃ Control" },
        { key: "F13", keyId: "F13", displayLabel: "F13" },
      ])
      .answer("begin_voice_trigger_test", (args: { key: string }) => ({
        key: args.key,
        keyId: args.key,
        displayLabel: args.key,
      }))
      .answer("get_voice_trigger_status", { inputMonitoringGranted: true })
      .answer("get_voice_trigger_desktop", answer);
  }
  const button = (host: HTMLElement, text: string) =>
    Array.from(host.querySelectorAll("button")).find((b) => b.textContent === text);
  const panel = (host: HTMLElement) => host.querySelector("[data-murla-trigger-desktop]");

  it("says why not for a modifier key, and creates GNOME's shortcut for a function key on the click", async () => {
    const shell = waylandShell(desktop({})).answer("create_gnome_trigger_shortcut", (args: { key: string }) =>
      desktop({ gnomeShortcutBinding: args.key }),
    );
    const host = render(<VoiceTriggerOnboarding initialError="" onComplete={() => {}} />);
    await act(settle);
    expect(panel(host)?.textContent).toContain(COMMAND);
    act(() => button(host, "右 ⌃ Control")!.click());
    await act(settle);
    expect(panel(host)?.textContent).toContain(MODIFIER_LINE);
    expect(panel(host)?.querySelector("button")).toBeNull();

    act(() => button(host, "F13")!.click());
    await act(settle);
    act(() => button(host, "创建 GNOME 快捷键（F13）")!.click());
    await act(settle);
    expect(shell.calls.filter((c) => c.command === "create_gnome_trigger_shortcut").map((c) => c.args)).toEqual([
      { key: "F13" },
    ]);
    expect(panel(host)?.textContent).toContain("已创建 GNOME 快捷键：按 F13 开始或结束语音输入。");
    expect(panel(host)?.querySelector("button")).toBeNull();
  });

  it("shows the settings' refusal, and an answer that is no desktop as a failed read", async () => {
    waylandShell(desktop({})).fail("create_gnome_trigger_shortcut", "无法写入 GNOME 的自定义快捷键：binding");
    const host = render(<VoiceTriggerOnboarding initialError="" onComplete={() => {}} />);
    await act(settle);
    act(() => button(host, "F13")!.click());
    await act(settle);
    act(() => button(host, "创建 GNOME 快捷键（F13）")!.click());
    await act(settle);
    expect(panel(host)?.querySelector('[role="alert"]')?.textContent).toBe("无法写入 GNOME 的自定义快捷键：binding");

    unmountRendered();
    waylandShell({ session: "wayland", trigger: "somewhere" });
    const again = render(<VoiceTriggerOnboarding initialError="" onComplete={() => {}} />);
    await act(settle);
    expect(panel(again)?.textContent).toBe("get_voice_trigger_desktop answered no desktop");
  });

  it("tells of the portal, and shows nothing on X11", async () => {
    waylandShell(desktop({ trigger: "portal", gnomeShortcutAvailable: false }));
    const host = render(<VoiceTriggerOnboarding initialError="" onComplete={() => {}} />);
    await act(settle);
    expect(panel(host)?.textContent).toContain(PORTAL_LINE);

    unmountRendered();
    waylandShell(desktop({ session: "x11", trigger: "key" }));
    const x11 = render(<VoiceTriggerOnboarding initialError="" onComplete={() => {}} />);
    await act(settle);
    expect(panel(x11)).toBeNull();
  });
});
