import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  activeHotwords,
  applyTextReplacements,
  BUILTIN_HOTWORD_SETS,
  loadHotwordLibrary,
  loadTextReplacements,
  saveTextReplacements,
  storeLibrary,
  storeSettings,
} from ".";
import { installNativeShell, removeNativeShell, type FakeNativeShell } from "../../test/support/fake-native-shell";

const AI_WORDS = [...BUILTIN_HOTWORD_SETS[0]!.words];
const NOW = Date.UTC(2025, 9, 1, 8, 30, 0);

/** A native shell whose store is a map: store_get answers it, store_set writes into it. */
function shellWithStore(initial: Record<string, unknown> = {}): {
  shell: FakeNativeShell;
  stored: Map<string, unknown>;
} {
  const stored = new Map<string, unknown>(Object.entries(initial));
  const shell = installNativeShell("overlay")
    .answer("store_get", (args: { key: string }) => (stored.has(args.key) ? stored.get(args.key) : null))
    .answer("store_set", (args: { key: string; value: unknown }) => {
      stored.set(args.key, args.value);
      return null;
    });
  return { shell, stored };
}

beforeEach(() => {
  removeNativeShell();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  vi.spyOn(Math, "random").mockReturnValue(0.25);
});

afterEach(() => {
  removeNativeShell();
});

describe("activeHotwords", () => {
  it("gives an empty list on a fresh store and reads the four hotword settings", async () => {
    const { shell } = shellWithStore();
    await expect(activeHotwords()).resolves.toEqual([]);
    expect(shell.calls).toEqual([
      { command: "store_get", args: { key: "builtinSetWords" } },
      { command: "store_get", args: { key: "builtinSetActive" } },
      { command: "store_get", args: { key: "customHotwordThemes" } },
      { command: "store_get", args: { key: "customThemeActive" } },
    ]);
  });

  it("sends the 18 ai words once the hotwords page has been loaded", async () => {
    const { shell, stored } = shellWithStore();
    const loaded = await loadHotwordLibrary();
    await storeSettings(loaded.writeBacks);
    expect(stored.get("builtinSetWords")).toEqual({ ai: AI_WORDS });
    expect(stored.get("builtinSetActive")).toEqual({ ai: true });
    expect(shell.commands().filter((c) => c === "store_set")).toHaveLength(4);
    await expect(activeHotwords()).resolves.toEqual(AI_WORDS);
  });

  it("normalises what is stored before merging: sets first, then active themes", async () => {
    shellWithStore({
      builtinSetWords: { ai: ["GPT", "NotBuiltIn", " GPT "], other: ["x"] },
      builtinSetActive: { ai: true, other: true },
      customHotwordThemes: [
        { id: "a", name: "X", words: ["Murla", "GPT"] },
        { id: "a", name: "Y", words: ["repaired id, so no flag"] },
        { id: "b", name: " ", words: ["nameless"] },
        { id: "c", name: "Z", words: [7, " 看板 "] },
      ],
      customThemeActive: { a: true, b: true, c: "true" },
    });
    await expect(activeHotwords()).resolves.toEqual(["GPT", "Murla"]);
  });

  it("keeps the first 1000 of 1200 words", async () => {
    shellWithStore({
      customHotwordThemes: [{ id: "big", name: "Big", words: Array.from({ length: 1200 }, (_, i) => `w${i}`) }],
      customThemeActive: { big: true },
    });
    const words = await activeHotwords();
    expect(words).toHaveLength(1000);
    expect(words.at(-1)).toBe("w999");
  });

  it.each<[string, Record<string, unknown>]>([
    [
      "values of the wrong shape",
      { builtinSetWords: "GPT", builtinSetActive: [true], customHotwordThemes: { id: "a" }, customThemeActive: 3 },
    ],
    ["nothing stored", {}],
  ])("gives [] for %s", async (_case, values) => {
    shellWithStore(values);
    await expect(activeHotwords()).resolves.toEqual([]);
  });

  it("gives [] when the store read fails", async () => {
    installNativeShell("overlay").fail("store_get", "database is locked");
    await expect(activeHotwords()).resolves.toEqual([]);
  });
});

describe("text replacements in the store", () => {
  const rules = [
    { id: "1", from: "ab", to: "x", enabled: true },
    { id: "2", from: "x", to: "y", enabled: true },
  ];

  it("applyTextReplacements applies the stored rules", async () => {
    const { shell } = shellWithStore({ textReplacements: rules });
    await expect(applyTextReplacements("abab!")).resolves.toBe("yy!");
    expect(shell.calls).toEqual([{ command: "store_get", args: { key: "textReplacements" } }]);
  });

  it("applyTextReplacements returns an empty text without reading the rules", async () => {
    const { shell } = shellWithStore({ textReplacements: rules });
    await expect(applyTextReplacements("")).resolves.toBe("");
    expect(shell.calls).toEqual([]);
  });

  it.each<[string, unknown]>([
    ["nothing stored", null],
    ["an empty list", []],
    ["a value that is not a list", "ab=>x"],
  ])("applyTextReplacements leaves the text with %s", async (_case, value) => {
    shellWithStore(value === null ? {} : { textReplacements: value });
    await expect(applyTextReplacements("abab")).resolves.toBe("abab");
  });

  it("applyTextReplacements passes a read failure on", async () => {
    installNativeShell("overlay").fail("store_get", "database is locked");
    await expect(applyTextReplacements("abab")).rejects.toBe("database is locked");
  });

  it("loadTextReplacements gives a fresh empty list for nothing stored, else the stored list as it is", async () => {
    const { stored } = shellWithStore();
    const first = await loadTextReplacements();
    expect(first).toEqual([]);
    first.push({ id: "z", from: "z", to: "", enabled: true });
    await expect(loadTextReplacements()).resolves.toEqual([]);

    const odd = [{ from: "no id", to: "", enabled: "yes" }];
    stored.set("textReplacements", odd);
    await expect(loadTextReplacements()).resolves.toEqual(odd);
  });

  it("saveTextReplacements stores the whole list in one write", async () => {
    const { shell, stored } = shellWithStore();
    await saveTextReplacements(rules);
    expect(shell.calls).toEqual([{ command: "store_set", args: { key: "textReplacements", value: rules } }]);
    expect(stored.get("textReplacements")).toEqual(rules);
  });

  it("saveTextReplacements passes a write failure on", async () => {
    installNativeShell("main").fail("store_set", "disk I/O error");
    await expect(saveTextReplacements(rules)).rejects.toBe("disk I/O error");
  });
});

describe("the hotwords page's reads and writes", () => {
  it("loads the five values and migrates the legacy list into one inactive theme", async () => {
    const { shell, stored } = shellWithStore({ manualHotwords: ["Kubernetes", "  GPT  ", "Kubernetes", ""] });
    const loaded = await loadHotwordLibrary();
    expect(shell.calls.map((c) => c.args.key)).toEqual([
      "builtinSetWords",
      "builtinSetActive",
      "customHotwordThemes",
      "customThemeActive",
      "manualHotwords",
    ]);
    await storeSettings(loaded.writeBacks);
    const themeId = `theme_${NOW.toString(36)}_9000`;
    expect(stored.get("customHotwordThemes")).toEqual([{ id: themeId, name: "我的主题", words: ["Kubernetes"] }]);
    expect(stored.get("customThemeActive")).toEqual({ [themeId]: false });
    expect(stored.get("manualHotwords")).toEqual([]);
    // The migrated theme starts inactive, so a dictation still sends only the ai words.
    await expect(activeHotwords()).resolves.toEqual(AI_WORDS);
  });

  it("rejects the load with the store's error text", async () => {
    installNativeShell("main").fail("store_get", "database is locked");
    await expect(loadHotwordLibrary()).rejects.toBe("database is locked");
  });

  it("storeLibrary writes each named value as its own command, all started together", async () => {
    const shell = installNativeShell("main");
    const pending = shell.hold("store_set");
    const library = {
      builtinSetWords: { ai: ["GPT"] },
      builtinSetActive: { ai: true },
      customThemes: [{ id: "t", name: "T", words: ["x"] }],
      customThemeActive: { t: true },
    };
    const done = storeLibrary(library, ["customHotwordThemes", "customThemeActive"]);
    await vi.advanceTimersByTimeAsync(0);
    // Both writes are out before either has answered.
    expect(shell.calls).toEqual([
      { command: "store_set", args: { key: "customHotwordThemes", value: [{ id: "t", name: "T", words: ["x"] }] } },
      { command: "store_set", args: { key: "customThemeActive", value: { t: true } } },
    ]);
    pending().resolve(null);
    pending().reject("disk I/O error");
    await expect(done).rejects.toBe("disk I/O error");
  });
});
