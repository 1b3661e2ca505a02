import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NativeBridge } from "../../shell/native-bridge";
import { SCRIPT_INTERFACE_MISSING } from "../../shell/script-interface";
import { createSettingsStore, getSetting, setSetting, WEB_SETTING_DEFAULTS } from ".";
import { installDispatcherOnly, installNativeShell, removeNativeShell } from "../../test/support/fake-native-shell";

/** The arguments as they go over the wire: key order and values. */
const wire = (value: unknown) => JSON.stringify(value);

beforeEach(() => {
  removeNativeShell();
});

afterEach(() => {
  removeNativeShell();
});

describe("WEB_SETTING_DEFAULTS", () => {
  it("holds the fourteen keys with their defaults, in order", () => {
    expect(Object.entries(WEB_SETTING_DEFAULTS)).toEqual([
      ["workMode", "server"],
      ["selectedMic", ""],
      ["aiEnabled", true],
      ["aiPromptAppend", ""],
      ["server.language", "auto"],
      ["overlayWaveTheme", "black-rainbow"],
      ["overlayShowDuration", true],
      ["overlayWidth", "short"],
      ["readySoundEnabled", true],
      ["autoCheckUpdate", false],
      ["audioRetentionEnabled", false],
      ["audioRetentionDays", 0],
      ["logRetentionDays", 30],
      ["hotwordLearning", null],
    ]);
  });

  it("cannot be changed by a caller", () => {
    expect(Object.isFrozen(WEB_SETTING_DEFAULTS)).toBe(true);
    expect(() => {
      (WEB_SETTING_DEFAULTS as Record<string, unknown>).aiEnabled = false;
    }).toThrow(TypeError);
    expect(WEB_SETTING_DEFAULTS.aiEnabled).toBe(true);
  });
});

describe("getSetting inside the native shell", () => {
  // [key, what the store answers, the caller's fallback, what the read gives]
  it.each<[string, unknown, unknown, unknown]>([
    // Nothing stored: the table's value wins over the fallback the callers pass.
    ["aiEnabled", null, false, true],
    ["overlayWidth", null, "medium", "short"],
    ["autoCheckUpdate", null, true, false],
    ["workMode", undefined, "local", "server"],
    ["server.language", null, "zh", "auto"],
    ["hotwordLearning", null, "anything", null],
    ["hotwordLearning", undefined, { enabled: true }, null],
    // A stored primitive of another type than the table's default reads as the default.
    ["logRetentionDays", "15", 90, 30],
    ["overlayShowDuration", 1, false, true],
    ["audioRetentionDays", true, 7, 0],
    ["workMode", ["server"], "server", "server"],
    ["selectedMic", { id: "usb" }, "", ""],
    ["readySoundEnabled", "false", true, true],
    // A stored value of the right type is returned as stored, without range or enumeration checks.
    ["logRetentionDays", 15, 30, 15],
    ["logRetentionDays", 45, 30, 45],
    ["overlayShowDuration", false, true, false],
    ["overlayWidth", "extra-wide", "medium", "extra-wide"],
    ["selectedMic", "", "usb-mic", ""],
    ["server.language", "en-US", "auto", "en-US"],
    // A null default lets any stored value through.
    ["hotwordLearning", {}, null, {}],
    ["hotwordLearning", "on", null, "on"],
    // Keys outside the table use the caller's fallback by the same rule.
    ["theme", 7, "system", "system"],
    ["theme", "dark", "system", "dark"],
    ["theme", null, "system", "system"],
    ["userStats", null, { sessions: 0 }, { sessions: 0 }],
    ["textReplacements", "not a list", [], "not a list"],
    ["customThemeActive", [1, 2], {}, [1, 2]],
    // Names of inherited object members are not table keys.
    ["toString", null, "fallback", "fallback"],
    ["constructor", 3, "fallback", "fallback"],
  ])("%s stored as %j with the fallback %j reads as %j", async (key, stored, fallback, expected) => {
    const shell = installNativeShell().answer("store_get", stored === undefined ? () => undefined : stored);
    await expect(getSetting(key, fallback as never)).resolves.toEqual(expected);
    expect(wire(shell.calls)).toBe(wire([{ command: "store_get", args: { key } }]));
  });

  it("hands back the caller's own fallback object for a key outside the table", async () => {
    installNativeShell();
    const fallback = { a: 1 };
    await expect(getSetting("someObject", fallback)).resolves.toBe(fallback);
  });

  it("reads the store afresh every time and writes nothing back", async () => {
    const stored = new Map<string, unknown>();
    const shell = installNativeShell().answer("store_get", (args: { key: string }) => stored.get(args.key) ?? null);
    await expect(getSetting("logRetentionDays", 30)).resolves.toBe(30);
    stored.set("logRetentionDays", 7);
    await expect(getSetting("logRetentionDays", 30)).resolves.toBe(7);
    expect(shell.commands()).toEqual(["store_get", "store_get"]);
  });

  it("rejects with the store's error text", async () => {
    installNativeShell().fail("store_get", "database is locked");
    await expect(getSetting("aiEnabled", false)).rejects.toBe("database is locked");
  });

  it("rejects when the shell's script interface is missing", async () => {
    installDispatcherOnly();
    await expect(getSetting("theme", "system")).rejects.toThrow(SCRIPT_INTERFACE_MISSING);
  });
});

describe("getSetting before the facade offers a store read", () => {
  const { storeGet: _storeGet, ...withoutStoreGet } = NativeBridge;
  const store = createSettingsStore(withoutStoreGet);

  it.each<[string, unknown, unknown]>([
    ["aiEnabled", false, true],
    ["logRetentionDays", 90, 30],
    ["theme", "system", "system"],
    ["hotwordLearning", "x", null],
  ])("%s with the fallback %j answers %j, logs the key and calls nothing", async (key, fallback, expected) => {
    const shell = installNativeShell();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(store.getSetting(key, fallback as never)).resolves.toEqual(expected);
    expect(warn.mock.calls).toEqual([["[store] getSetting called before bridge is ready:", key]]);
    expect(shell.calls).toEqual([]);
  });
});

describe("setSetting", () => {
  it("sends one store_set with the value unchanged", async () => {
    const shell = installNativeShell();
    await expect(
      setSetting("customHotwordThemes", [{ name: "产品", id: "theme_1", words: ["Murla"] }]),
    ).resolves.toBeUndefined();
    await setSetting("selectedMic", null);
    expect(wire(shell.calls)).toBe(
      wire([
        {
          command: "store_set",
          args: { key: "customHotwordThemes", value: [{ name: "产品", id: "theme_1", words: ["Murla"] }] },
        },
        { command: "store_set", args: { key: "selectedMic", value: null } },
      ]),
    );
  });

  it("does not check the value against the defaults table", async () => {
    const shell = installNativeShell();
    await setSetting("logRetentionDays", "forever");
    await setSetting("overlayShowDuration", 0);
    expect(shell.calls).toEqual([
      { command: "store_set", args: { key: "logRetentionDays", value: "forever" } },
      { command: "store_set", args: { key: "overlayShowDuration", value: 0 } },
    ]);
  });

  it.each(["voiceTriggerKey", "voiceTriggerSetupVersion", "backendBaseUrl"])(
    "passes the native refusal of the protected key %s on to the caller",
    async (key) => {
      installNativeShell().answer("store_set", (args: { key: string }) => {
        if (args.key === key) throw "受保护设置必须通过专用原生命令修改";
        return null;
      });
      await expect(setSetting(key, "value")).rejects.toBe("受保护设置必须通过专用原生命令修改");
      await expect(setSetting("theme", "dark")).resolves.toBeUndefined();
    },
  );

  it("passes a database error on to the caller", async () => {
    installNativeShell().fail("store_set", "disk I/O error");
    await expect(setSetting("theme", "dark")).rejects.toBe("disk I/O error");
  });
});
