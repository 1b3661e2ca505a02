import { afterEach, describe, expect, it } from "vitest";
import {
  SCRIPT_INTERFACE_MISSING,
  currentWindowLabel,
  disableAutostart,
  emitEvent,
  enableAutostart,
  getAppVersion,
  getCurrentWindow,
  hasScriptInterface,
  invokeCommand,
  isAutostartEnabled,
  listenEvent,
  showMessageDialog,
  showSaveDialog,
  windowByLabel,
} from "./script-interface";
import { installDispatcherOnly, installNativeShell, removeNativeShell } from "../test/support/fake-native-shell";

afterEach(() => {
  removeNativeShell();
});

/** The arguments as they go over the wire: key order and values. */
const wire = (value: unknown) => JSON.stringify(value);

describe("script interface globals", () => {
  it("is present with either global and absent without both", () => {
    expect(hasScriptInterface()).toBe(false);
    installDispatcherOnly();
    expect(hasScriptInterface()).toBe(true);
    installNativeShell();
    expect(hasScriptInterface()).toBe(true);
    removeNativeShell();
    expect(hasScriptInterface()).toBe(false);
  });

  it("reports the window label the native side installed", () => {
    installNativeShell("overlay");
    expect(currentWindowLabel()).toBe("overlay");
    expect(getCurrentWindow().label).toBe("overlay");
    expect(windowByLabel("meeting").label).toBe("meeting");
  });

  it("fails without the script interface: invoking and emitting reject, listening throws", async () => {
    await expect(invokeCommand("store_get", { key: "theme" })).rejects.toThrow(SCRIPT_INTERFACE_MISSING);
    await expect(emitEvent("recorder-reconnect")).rejects.toThrow(SCRIPT_INTERFACE_MISSING);
    expect(() => listenEvent("ptt-toggle", () => {})).toThrow(SCRIPT_INTERFACE_MISSING);
    expect(() => currentWindowLabel()).toThrow(SCRIPT_INTERFACE_MISSING);
  });

  it("passes a native rejection on as the plain error text", async () => {
    installNativeShell().fail("plugin:window|hide", "window not found");
    await expect(invokeCommand("plugin:window|hide")).rejects.toBe("window not found");
  });

  it("emits through the framework's emit command", async () => {
    const shell = installNativeShell();
    await expect(emitEvent("overlay-complete")).resolves.toBeUndefined();
    expect(shell.calls).toEqual([
      { command: "plugin:event|emit", args: { event: "overlay-complete", payload: undefined } },
    ]);
  });
});

describe("framework commands", () => {
  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>, unknown, unknown]>([
    ["current window hide", () => getCurrentWindow().hide(), "plugin:window|hide", {}, null, undefined],
    ["current window show", () => getCurrentWindow().show(), "plugin:window|show", {}, null, undefined],
    ["current window close", () => getCurrentWindow().close(), "plugin:window|close", {}, null, undefined],
    ["current window minimize", () => getCurrentWindow().minimize(), "plugin:window|minimize", {}, null, undefined],
    [
      "current window toggleMaximize",
      () => getCurrentWindow().toggleMaximize(),
      "plugin:window|toggle_maximize",
      {},
      null,
      undefined,
    ],
    ["current window setFocus", () => getCurrentWindow().setFocus(), "plugin:window|set_focus", {}, null, undefined],
    ["current window isVisible", () => getCurrentWindow().isVisible(), "plugin:window|is_visible", {}, true, true],
    [
      "current window innerSize",
      () => getCurrentWindow().innerSize(),
      "plugin:window|inner_size",
      {},
      { width: 960, height: 720 },
      { width: 960, height: 720 },
    ],
    [
      "labelled hide",
      () => windowByLabel("meeting").hide(),
      "plugin:window|hide",
      { label: "meeting" },
      null,
      undefined,
    ],
    ["labelled show", () => windowByLabel("main").show(), "plugin:window|show", { label: "main" }, null, undefined],
    [
      "labelled isVisible",
      () => windowByLabel("overlay").isVisible(),
      "plugin:window|is_visible",
      { label: "overlay" },
      false,
      false,
    ],
    [
      "labelled setSize",
      () => windowByLabel("overlay").setSize({ width: 360, height: 88 }),
      "plugin:window|set_size",
      { label: "overlay", value: { width: 360, height: 88 } },
      null,
      undefined,
    ],
    [
      "current window setPosition",
      () => getCurrentWindow().setPosition({ x: 10, y: 20 }),
      "plugin:window|set_position",
      { value: { x: 10, y: 20 } },
      null,
      undefined,
    ],
    [
      "labelled setAlwaysOnTop",
      () => windowByLabel("overlay").setAlwaysOnTop(true),
      "plugin:window|set_always_on_top",
      { label: "overlay", value: true },
      null,
      undefined,
    ],
    [
      "current window setIgnoreCursorEvents",
      () => getCurrentWindow().setIgnoreCursorEvents(false),
      "plugin:window|set_ignore_cursor_events",
      { value: false },
      null,
      undefined,
    ],
    [
      "message dialog",
      () =>
        showMessageDialog({
          message: "确定结束会议吗？",
          title: "Murla",
          kind: "warning",
          buttons: { yes: "结束", no: "继续", cancel: "取消" },
        }),
      "plugin:dialog|message",
      {
        message: "确定结束会议吗？",
        title: "Murla",
        kind: "warning",
        buttons: { yes: "结束", no: "继续", cancel: "取消" },
      },
      "结束",
      "结束",
    ],
    [
      "message dialog closed without a button",
      () => showMessageDialog({ message: "x" }),
      "plugin:dialog|message",
      { message: "x" },
      null,
      null,
    ],
    [
      "save dialog",
      () => showSaveDialog({ defaultPath: "murla-diagnostics.zip", filters: [{ name: "ZIP", extensions: ["zip"] }] }),
      "plugin:dialog|save",
      { options: { defaultPath: "murla-diagnostics.zip", filters: [{ name: "ZIP", extensions: ["zip"] }] } },
      "/home/u/murla-diagnostics.zip",
      "/home/u/murla-diagnostics.zip",
    ],
    ["save dialog cancelled", () => showSaveDialog(), "plugin:dialog|save", { options: {} }, null, null],
    ["autostart is_enabled", () => isAutostartEnabled(), "plugin:autostart|is_enabled", {}, true, true],
    ["autostart enable", () => enableAutostart(), "plugin:autostart|enable", {}, null, undefined],
    ["autostart disable", () => disableAutostart(), "plugin:autostart|disable", {}, null, undefined],
    ["app version", () => getAppVersion(), "plugin:app|version", {}, "0.0.77", "0.0.77"],
  ])("%s", async (_name, call, command, args, answer, result) => {
    const shell = installNativeShell("main").answer(command, answer);
    await expect(call()).resolves.toStrictEqual(result);
    expect(shell.calls).toHaveLength(1);
    expect(shell.calls[0]!.command).toBe(command);
    expect(shell.calls[0]!.args).toStrictEqual(args);
    expect(wire(shell.calls[0]!.args)).toBe(wire(args));
  });

  it("window operations reject without the script interface instead of throwing", async () => {
    const pending = getCurrentWindow().minimize();
    await expect(pending).rejects.toThrow(SCRIPT_INTERFACE_MISSING);
  });
});
