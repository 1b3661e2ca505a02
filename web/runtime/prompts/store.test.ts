import { describe, expect, it } from "vitest";
import { createHotwordStore } from "../hotwords/store";
import {
  builtinAppPromptRule,
  builtinAppPromptRules,
  builtinPromptPresets,
  createPromptStore,
  normalizeAppPromptRule,
  normalizeUserStats,
  type AppPromptRule,
  type PromptStore,
} from ".";
import { createSettingsStore, type SettingsBridge } from "../settings/store";

/**
 * The prompt store over the real settings and hotword layers, on a settings
 * table kept as JSON texts: every write goes through JSON as the native store
 * does, so what cannot be stored is lost here too.
 */
function promptStoreOn(initial: Record<string, unknown> = {}, options: { failReads?: boolean } = {}) {
  const table = new Map<string, string>(Object.entries(initial).map(([k, v]) => [k, JSON.stringify(v)]));
  const writes: string[] = [];
  const storeGet = async (key: string): Promise<unknown> => {
    if (options.failReads) throw "database is locked";
    const text = table.get(key);
    return text === undefined ? null : JSON.parse(text);
  };
  const storeSet = async (key: string, value: unknown): Promise<void> => {
    writes.push(key);
    table.set(key, JSON.stringify(value));
  };
  const bridge: SettingsBridge = {
    storeGet,
    storeSet,
    historyList: async () => [],
    historyCount: async () => 0,
    historyAdd: async () => {},
    historyDelete: async () => {},
    historySetFavorite: async () => {},
  };
  const settings = createSettingsStore(bridge);
  const hotwords = createHotwordStore(settings);
  const store: PromptStore = createPromptStore({
    storeGet,
    storeSet,
    getSetting: settings.getSetting,
    setSetting: settings.setSetting,
    activeHotwords: hotwords.activeHotwords,
  });
  const stored = (key: string): unknown => {
    const text = table.get(key);
    return text === undefined ? undefined : JSON.parse(text);
  };
  return { store, stored, writes };
}

const BUILTIN_IDS = builtinPromptPresets.map((p) => p.id);

describe("prompt presets", () => {
  it.each<[string, unknown, Array<[string, string, boolean]>]>([
    ["nothing stored", undefined, builtinPromptPresets.map((p) => [p.id, p.name, true])],
    [
      "a list that is not a list",
      { faithful: { id: "faithful" } },
      builtinPromptPresets.map((p) => [p.id, p.name, true]),
    ],
    [
      "stored versions of built-ins, custom presets, junk and repeats",
      [
        { id: "c2", name: "第二", systemPrompt: "B" },
        { id: "faithful", name: "我的校对", systemPrompt: "mine", builtin: false },
        "junk",
        { id: "", name: "empty id" },
        { name: "no id" },
        { id: "c1", name: "第一", systemPrompt: "A", builtin: true },
        { id: "c2", name: "repeat", systemPrompt: "ignored" },
      ],
      [
        ["intent", "意图整理", true],
        ["faithful", "我的校对", true],
        ["zh2en", "中翻英忠实校对", true],
        ["c2", "第二", false],
        ["c1", "第一", false],
      ],
    ],
  ])("load: %s", async (_name, stored, expected) => {
    const { store } = promptStoreOn(stored === undefined ? {} : { promptPresets: stored });
    const presets = await store.loadPromptPresets();
    expect(presets.map((p) => [p.id, p.name, p.builtin])).toEqual(expected);
  });

  it("a stored built-in without text fields keeps the built-in's", async () => {
    const { store } = promptStoreOn({ promptPresets: [{ id: "intent", name: 7, systemPrompt: null }] });
    const [intent] = await store.loadPromptPresets();
    expect(intent).toEqual({
      id: "intent",
      name: "7",
      builtin: true,
      systemPrompt: builtinPromptPresets[0]?.systemPrompt,
    });
  });

  it("saves without the built-in flag, in place of the stored preset with the same id or at the end", async () => {
    const { store, stored } = promptStoreOn();
    await store.savePromptPreset({ id: "m1", name: "会议", builtin: false, systemPrompt: "一" });
    await store.savePromptPreset({ id: "faithful", name: "忠实校对", builtin: true, systemPrompt: "改过的" });
    await store.savePromptPreset({ id: "m1", name: "会议纪要", builtin: false, systemPrompt: "二" });
    expect(stored("promptPresets")).toEqual([
      { id: "m1", name: "会议纪要", systemPrompt: "二" },
      { id: "faithful", name: "忠实校对", systemPrompt: "改过的" },
    ]);
    const presets = await store.loadPromptPresets();
    expect(presets.map((p) => [p.id, p.builtin, p.systemPrompt.slice(0, 3)])).toEqual([
      ["intent", true, builtinPromptPresets[0]?.systemPrompt.slice(0, 3)],
      ["faithful", true, "改过的"],
      ["zh2en", true, builtinPromptPresets[2]?.systemPrompt.slice(0, 3)],
      ["m1", false, "二"],
    ]);
  });

  it.each<[string, string, unknown, string[], string]>([
    ["deleting the active custom preset makes intent active", "m1", "m1", ["m2", "faithful"], "intent"],
    ["deleting another custom preset keeps the active one", "m2", "m1", ["m1", "faithful"], "m1"],
    ["deleting a built-in does nothing", "faithful", "faithful", ["m1", "m2", "faithful"], "faithful"],
  ])("%s", async (_name, deleted, active, remaining, activeAfter) => {
    const { store, stored } = promptStoreOn({
      activePresetId: active,
      promptPresets: [
        { id: "m1", name: "一", systemPrompt: "1" },
        { id: "m2", name: "二", systemPrompt: "2" },
        { id: "faithful", name: "忠实校对", systemPrompt: "f" },
      ],
    });
    await store.deletePromptPreset(deleted);
    expect((stored("promptPresets") as Array<{ id: string }>).map((p) => p.id)).toEqual(remaining);
    expect(await store.getActivePresetId()).toBe(activeAfter);
    const ids = (await store.loadPromptPresets()).map((p) => p.id);
    expect(ids.slice(0, 3)).toEqual(BUILTIN_IDS);
  });

  it.each<[string, unknown, string]>([
    ["nothing stored", undefined, "intent"],
    ["an empty id", "", "intent"],
    ["a number", 42, "intent"],
    ["a stored id", "zh2en", "zh2en"],
  ])("the active preset id: %s", async (_name, value, expected) => {
    const { store } = promptStoreOn(value === undefined ? {} : { activePresetId: value });
    expect(await store.getActivePresetId()).toBe(expected);
  });

  it("stores the active preset id", async () => {
    const { store, stored } = promptStoreOn();
    await store.setActivePresetId("m9");
    expect(stored("activePresetId")).toBe("m9");
    expect(await store.getActivePresetId()).toBe("m9");
  });

  it("passes a failing store read on", async () => {
    const { store } = promptStoreOn({}, { failReads: true });
    await expect(store.loadPromptPresets()).rejects.toBe("database is locked");
  });
});

describe("application rules", () => {
  const sortedBuiltinIds = ["teams", "outlook", "kiro", "vscode", "cursor", "notes"];

  it.each<[string, unknown, (rules: AppPromptRule[]) => void]>([
    ["nothing stored", undefined, (rules) => expect(rules).toEqual(builtinAppPromptRules)],
    [
      "a value that is not a list",
      { vscode: { enabled: true } },
      (rules) => expect(rules).toEqual(builtinAppPromptRules),
    ],
    [
      "a stored rule with another id is ignored",
      [
        {
          id: "gedit",
          appId: "gedit",
          name: "gedit",
          enabled: true,
          priority: 500,
          promptAppend: "x",
          matcher: { applicationNames: ["gedit"] },
        },
      ],
      (rules) => expect(rules.map((r) => r.id)).toEqual(sortedBuiltinIds),
    ],
    [
      "a stored rule without enabled keeps the built-in false",
      [{ id: "vscode", promptAppend: "  我的补充  " }],
      (rules) => {
        const vscode = rules.find((r) => r.id === "vscode");
        expect(vscode).toEqual({ ...builtinAppPromptRule("vscode"), promptAppend: "我的补充" });
      },
    ],
    [
      "stored fields come first, and the list is sorted again by priority",
      [
        {
          id: " notes ",
          enabled: true,
          priority: 200,
          presetId: " zh2en ",
          matcher: { bundleIds: ["  ", 5, null, " com.example.notes "] },
        },
      ],
      (rules) => {
        expect(rules.map((r) => r.id)).toEqual(["notes", "teams", "outlook", "kiro", "vscode", "cursor"]);
        expect(rules[0]).toMatchObject({ enabled: true, priority: 200, presetId: "zh2en" });
        expect(rules[0]?.matcher).toEqual({
          applicationNames: ["Notes"],
          bundleIds: ["5", "com.example.notes"],
          windowTitleIncludes: ["备忘录", "notes"],
        });
      },
    ],
  ])("load: %s", async (_name, stored, check) => {
    const { store } = promptStoreOn(stored === undefined ? {} : { appPromptRules: stored });
    check(await store.loadAppPromptRules());
  });

  it("round-trips edited rules, including a rule that follows the active preset", async () => {
    const { store } = promptStoreOn();
    const rules = await store.loadAppPromptRules();
    const edited = rules.map((rule): AppPromptRule => {
      if (rule.id === "vscode") {
        const { presetId: _dropped, ...inherit } = rule;
        return { ...inherit, enabled: true, promptAppend: "保留英文" };
      }
      return rule.id === "teams" ? { ...rule, priority: 10 } : rule;
    });
    await store.saveAppPromptRules(edited);
    const reloaded = await store.loadAppPromptRules();
    const vscode = reloaded.find((r) => r.id === "vscode");
    expect(vscode).toMatchObject({ enabled: true, promptAppend: "保留英文" });
    expect(vscode).not.toHaveProperty("presetId");
    expect(reloaded.map((r) => r.id)).toEqual(["outlook", "kiro", "vscode", "cursor", "notes", "teams"]);
  });
});

describe("rule normalisation", () => {
  const base = builtinAppPromptRule("kiro") as AppPromptRule;
  it.each<[string, unknown, Partial<AppPromptRule> | "base"]>([
    ["not an object", "kiro", "base"],
    ["a list", [1, 2], "base"],
    ["a blank name", { name: "   " }, "base"],
    ["an id that is an object", { id: { x: 1 } }, "base"],
    ["trimmed texts", { name: "  Kiro IDE ", appId: " kiro-ide " }, { name: "Kiro IDE", appId: "kiro-ide" }],
    ["a numeric text priority", { priority: "7" }, { priority: 7 }],
    ["a priority that is not a number", { priority: "high" }, { priority: 0 }],
    ["an infinite priority", { priority: Number.POSITIVE_INFINITY }, { priority: 0 }],
    ["an enabled flag that is not a boolean", { enabled: "yes" }, { enabled: false }],
    ["an empty preset id follows the active preset", { presetId: "" }, { presetId: undefined }],
    ["builtin from the value", { builtin: true }, { builtin: true }],
    ["a matcher that is not an object keeps the base's lists", { matcher: "all" }, { matcher: base.matcher }],
    [
      "a matcher list that is not a list is empty",
      { matcher: { applicationNames: "Kiro", windowTitleIncludes: [" Kiro ", {}, ""] } },
      { matcher: { applicationNames: [], bundleIds: [], windowTitleIncludes: ["Kiro"] } },
    ],
  ])("%s", (_name, value, expected) => {
    const rule = normalizeAppPromptRule(value, base);
    if (expected === "base") {
      expect(rule).toEqual(base);
      expect(rule).not.toBe(base);
      return;
    }
    const { presetId, ...rest } = { ...base, ...expected };
    expect(rule).toEqual(presetId === undefined ? rest : { ...rest, presetId });
  });

  it("gives null for a value it cannot read without a base", () => {
    expect(normalizeAppPromptRule({ id: "x" })).toBeNull();
    expect(normalizeAppPromptRule({ id: "x", appId: "x", name: "X" })).toEqual({
      id: "x",
      appId: "x",
      name: "X",
      builtin: false,
      enabled: false,
      priority: 0,
      promptAppend: "",
      matcher: { applicationNames: [], bundleIds: [], windowTitleIncludes: [] },
    });
  });
});

describe("user statistics", () => {
  it.each<[string, unknown, object]>([
    ["nothing stored", undefined, { totalWords: 0, totalSessions: 0, domainWords: {}, appUsageCount: {} }],
    ["not an object", [3], { totalWords: 0, totalSessions: 0, domainWords: {}, appUsageCount: {} }],
    [
      "rounded totals, never below 0",
      { totalWords: 12.6, totalSessions: -4, firstUsedAt: 0, lastUsedAt: 1700000000000.4 },
      { totalWords: 13, totalSessions: 0, domainWords: {}, appUsageCount: {}, lastUsedAt: 1700000000000 },
    ],
    [
      "totals and counts that are not finite numbers",
      { totalWords: "900", totalSessions: Number.NaN, domainWords: { code: "12", slack: null } },
      { totalWords: 0, totalSessions: 0, domainWords: {}, appUsageCount: {} },
    ],
    [
      "map entries keep trimmed keys and positive counts",
      {
        domainWords: { " code ": 10.4, "  ": 5, chrome: 0, slack: -1 },
        appUsageCount: { Code: 3, x: 2.5 },
        firstUsedAt: 5.2,
      },
      { totalWords: 0, totalSessions: 0, domainWords: { code: 10 }, appUsageCount: { Code: 3, x: 3 }, firstUsedAt: 5 },
    ],
  ])("%s", async (_name, value, expected) => {
    const { store } = promptStoreOn(value === undefined ? {} : { userStats: value });
    expect(await store.loadUserStats()).toEqual(expected);
    expect(normalizeUserStats(value)).toEqual(expected);
  });
});

describe("auto-applied hotwords", () => {
  it("takes the active built-in set words, then the active themes, without the manual list", async () => {
    const { store } = promptStoreOn({
      builtinSetWords: { ai: ["Claude", "GPT", "not-in-set"] },
      builtinSetActive: { ai: true },
      customHotwordThemes: [
        { id: "t1", name: "产品", words: ["Murla", " GPT ", ""] },
        { id: "t2", name: "停用", words: ["Hidden"] },
        { id: "t3", name: "", words: ["Nameless"] },
      ],
      customThemeActive: { t1: true, t2: false, t3: true },
      manualHotwords: ["Manual"],
    });
    expect(await store.loadAutoAppliedHotwords()).toEqual(["Claude", "GPT", "Murla"]);
  });

  it("keeps the first 1000 words", async () => {
    const words = Array.from({ length: 1200 }, (_, i) => `w${i}`);
    const { store } = promptStoreOn({
      customHotwordThemes: [{ id: "t", name: "多", words }],
      customThemeActive: { t: true },
    });
    const list = await store.loadAutoAppliedHotwords();
    expect(list).toHaveLength(1000);
    expect(list.at(-1)).toBe("w999");
  });

  it("gives an empty list when the settings cannot be read", async () => {
    const { store } = promptStoreOn(
      { customHotwordThemes: [{ id: "t", name: "x", words: ["a"] }], customThemeActive: { t: true } },
      { failReads: true },
    );
    expect(await store.loadAutoAppliedHotwords()).toEqual([]);
  });
});
