import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { SettingsPage } from ".";
import {
  installNativeShell,
  removeNativeShell,
  settle,
  type FakeNativeShell,
} from "../../test/support/fake-native-shell";
import { render } from "../../test/support/render";

function settingsShell(initial: Record<string, unknown> = {}) {
  const stored = new Map<string, unknown>(Object.entries(initial));
  const shell = installNativeShell("main")
    .answer("store_get", (args: { key: string }) => (stored.has(args.key) ? stored.get(args.key) : null))
    .answer("store_set", (args: { key: string; value: unknown }) => {
      stored.set(args.key, args.value);
      return null;
    })
    .answer("get_auto_launch", false)
    .answer("get_voice_trigger_status", {
      configured: true,
      key: "F13",
      displayLabel: "F13",
      setupVersion: 1,
      monitorHealthy: true,
      accessibilityGranted: true,
      inputMonitoringGranted: true,
    })
    .answer("get_voice_trigger_options", [{ key: "F13", keyId: "F13", displayLabel: "F13" }]);
  return { shell, stored };
}

/** The store writes and events in call order, as "set key=value" and "emit event". */
function writesAndEvents(shell: FakeNativeShell): string[] {
  return shell.calls.flatMap((c) => {
    if (c.command === "store_set") return [`set ${String(c.args.key)}=${JSON.stringify(c.args.value)}`];
    if (c.command === "plugin:event|emit") return [`emit ${String(c.args.event)}`];
    return [];
  });
}

function press(host: HTMLElement, name: string) {
  const target = Array.from(host.querySelectorAll("button")).find(
    (b) => b.getAttribute("aria-label") === name || b.textContent?.trim() === name,
  );
  if (!target) throw new Error(`no control ${name}`);
  act(() => target.click());
}

async function showTab(tab: string) {
  const host = render(<SettingsPage />);
  await act(settle);
  press(host, tab);
  await act(settle);
  return host;
}

afterEach(removeNativeShell);

describe("settings writes and refresh events", () => {
  it.each([
    ["设置", "录音就绪提示音", ["set readySoundEnabled=false", "emit recorder-settings-refresh"]],
    ["设置", "自动检测更新", ["set autoCheckUpdate=true"]],
    ["设置", "7 天", ["set logRetentionDays=7"]],
    ["设置", "1 个月", ["set logRetentionDays=30"]],
    ["外观", "长", ['set overlayWidth="long"', "emit recorder-overlay-refresh"]],
    ["外观", "黑底蓝色", ['set overlayWaveTheme="black-blue"', "emit recorder-overlay-refresh"]],
    ["外观", "显示录音时长", ["set overlayShowDuration=false", "emit recorder-overlay-refresh"]],
  ])("on %s, %s stores and then sends %j", async (tab, control, expected) => {
    const { shell } = settingsShell();
    const host = await showTab(tab);
    expect(writesAndEvents(shell)).toEqual([]);
    press(host, control);
    await act(settle);
    expect(writesAndEvents(shell)).toEqual(expected);
  });

  it("shows 24 preview bars for the long overlay", async () => {
    settingsShell({ overlayWidth: "long" });
    const host = await showTab("外观");
    expect(host.querySelector("[data-overlay-preview-bars]")?.getAttribute("data-overlay-preview-bars")).toBe("24");
  });

  it("highlights the 1-month button for a stored 45 and writes nothing", async () => {
    const { shell } = settingsShell({ logRetentionDays: 45 });
    const host = await showTab("设置");
    const month = Array.from(host.querySelectorAll("button")).find((b) => b.textContent === "1 个月")!;
    expect(month.getAttribute("aria-pressed")).toBe("true");
    expect(writesAndEvents(shell)).toEqual([]);
  });

  it("writes start at login through the native command", async () => {
    const { shell } = settingsShell();
    const host = await showTab("设置");
    press(host, "开机自启动");
    await act(settle);
    expect(shell.calls.filter((c) => c.command === "set_auto_launch").map((c) => c.args)).toEqual([{ enable: true }]);
  });
});

describe("settings reads", () => {
  it("keeps the user's choice when the read answers after the change", async () => {
    const { shell } = settingsShell();
    const pending = shell.hold("store_get");
    const host = render(<SettingsPage />);
    await act(settle);
    // The switch shows on until the read answers; the user turns it off first.
    press(host, "录音就绪提示音");
    await act(settle);
    // Every held read now answers "true" for the ready sound.
    for (;;) {
      let next;
      try {
        next = pending();
      } catch {
        break;
      }
      next.resolve(true);
    }
    await act(settle);
    expect(host.querySelector('[aria-label="录音就绪提示音"]')?.getAttribute("aria-checked")).toBe("false");
  });

  it("disables a control whose read failed and shows the error until a reload succeeds", async () => {
    const { shell } = settingsShell();
    shell.fail("store_get", "database is locked");
    const host = await showTab("外观");
    expect(host.querySelector("[role=alert]")?.textContent).toContain("database is locked");
    expect(host.querySelector('[aria-label="显示录音时长"]')).toBeNull();
    shell.answer("store_get", () => null);
    press(host, "重新加载");
    await act(settle);
    expect(host.querySelector("[role=alert]")).toBeNull();
    press(host, "显示录音时长");
    await act(settle);
    expect(writesAndEvents(shell)).toEqual(["set overlayShowDuration=false", "emit recorder-overlay-refresh"]);
  });
});
