import { describe, expect, it } from "vitest";
import {
  builtinAppPromptRule,
  builtinAppPromptRules,
  builtinPromptPresets,
  composeSystemPrompt,
  domainProfileFor,
  domainShares,
  matchesAppPromptRule,
  normalizeUserStats,
  type AppPromptRule,
  type ComposeSystemPromptInput,
  type PromptAppContext,
  type PromptPreset,
  type UserStats,
} from ".";

function builtinRule(id: string, patch: Partial<AppPromptRule> = {}): AppPromptRule {
  const rule = builtinAppPromptRule(id);
  if (!rule) throw new Error(`no built-in rule ${id}`);
  return { ...rule, ...patch };
}

/** The built-in rules with the named ones switched on. */
function rulesEnabled(...ids: string[]): AppPromptRule[] {
  return builtinAppPromptRules.map((rule) => ({ ...rule, enabled: ids.includes(rule.id) }));
}

const VSCODE: PromptAppContext = {
  applicationName: "Code",
  applicationId: "com.microsoft.VSCode",
  applicationPath: "/usr/share/code/code",
  windowTitle: "Code",
};
const MAIL_WITH_OUTLOOK_TITLE: PromptAppContext = {
  applicationName: "Mail",
  applicationId: "org.example.mail",
  windowTitle: "Inbox - OutLOOK Web",
};
const GEDIT: PromptAppContext = { applicationName: "gedit", applicationId: "org.gnome.gedit", windowTitle: "gedit" };

const CUSTOM: PromptPreset = {
  id: "meeting",
  name: "会议纪要整理",
  builtin: false,
  systemPrompt: "  整理成会议纪要。  ",
};
const ALL_PRESETS: readonly PromptPreset[] = [...builtinPromptPresets, CUSTOM];

const NO_STATS: UserStats = normalizeUserStats(null);
const DEV_1001: UserStats = normalizeUserStats({ totalWords: 1001, domainWords: { code: 601, wechat: 400 } });
const DEV_1000: UserStats = normalizeUserStats({ totalWords: 1000, domainWords: { code: 600, wechat: 400 } });
const BROWSER_TOP: UserStats = normalizeUserStats({ totalWords: 5000, domainWords: { chrome: 4000, code: 1000 } });
const SPREAD_THIN: UserStats = normalizeUserStats({
  totalWords: 5000,
  domainWords: { code: 1500, wechat: 1400, word: 1400 },
});

const DEV_SNIPPET =
  "该用户具有深厚的软件开发背景，遇到发音模糊的词汇请优先推测为 IT 术语、API 名称、命令行参数或英文变量。";
const VSCODE_APPEND = builtinRule("vscode").promptAppend;

function input(patch: Partial<ComposeSystemPromptInput>): ComposeSystemPromptInput {
  return {
    appContext: VSCODE,
    presets: ALL_PRESETS,
    activePresetId: "intent",
    appRules: rulesEnabled(),
    userStats: NO_STATS,
    ...patch,
  };
}

describe("composeSystemPrompt", () => {
  it.each<[string, Partial<ComposeSystemPromptInput>, string, string[], string, string | undefined]>([
    // name, input, preset id, prompt paragraphs after the preset's, summary, matched rule
    ["no enabled rule: the active preset alone", {}, "intent", [], "基础预设: 意图整理 | 应用规则: 未命中", undefined],
    [
      "a rule that is switched off does not count",
      { appRules: rulesEnabled("outlook") },
      "intent",
      [],
      "基础预设: 意图整理 | 应用规则: 未命中",
      undefined,
    ],
    [
      "the vscode rule selects its preset and adds its paragraph",
      { appRules: rulesEnabled("vscode") },
      "faithful",
      [`应用场景补充：\n${VSCODE_APPEND}`],
      "基础预设: 忠实校对 | 应用规则: Visual Studio Code",
      "vscode",
    ],
    [
      "a rule without a preset of its own follows the active preset",
      { activePresetId: "zh2en", appRules: [builtinRule("vscode", { enabled: true, presetId: undefined })] },
      "zh2en",
      [`应用场景补充：\n${VSCODE_APPEND}`],
      "基础预设: 中翻英忠实校对 | 应用规则: Visual Studio Code",
      "vscode",
    ],
    [
      "a rule whose preset was deleted falls back to the active preset",
      { activePresetId: "zh2en", appRules: [builtinRule("vscode", { enabled: true, presetId: "deleted-custom" })] },
      "zh2en",
      [`应用场景补充：\n${VSCODE_APPEND}`],
      "基础预设: 中翻英忠实校对 | 应用规则: Visual Studio Code",
      "vscode",
    ],
    [
      "an empty paragraph of the rule adds nothing",
      { appRules: [builtinRule("vscode", { enabled: true, promptAppend: "   " })] },
      "faithful",
      [],
      "基础预设: 忠实校对 | 应用规则: Visual Studio Code",
      "vscode",
    ],
    [
      "the window title matches the outlook rule in any letter case",
      { appContext: MAIL_WITH_OUTLOOK_TITLE, appRules: rulesEnabled("outlook", "vscode") },
      "intent",
      [`应用场景补充：\n${builtinRule("outlook").promptAppend}`],
      "基础预设: 意图整理 | 应用规则: Microsoft Outlook",
      "outlook",
    ],
    [
      "no context matches no rule",
      { appContext: null, appRules: rulesEnabled("vscode", "outlook") },
      "intent",
      [],
      "基础预设: 意图整理 | 应用规则: 未命中",
      undefined,
    ],
    [
      "1000 words give no profile",
      { userStats: DEV_1000 },
      "intent",
      [],
      "基础预设: 意图整理 | 应用规则: 未命中",
      undefined,
    ],
    [
      "1001 words, 60 % of them in code, add the development profile",
      { appContext: GEDIT, userStats: DEV_1001 },
      "intent",
      [`用户画像补充：\n${DEV_SNIPPET}`],
      "基础预设: 意图整理 | 应用规则: 未命中 | 用户画像: 开发场景",
      undefined,
    ],
    [
      "a browser-heavy user gets no profile",
      { userStats: BROWSER_TOP },
      "intent",
      [],
      "基础预设: 意图整理 | 应用规则: 未命中",
      undefined,
    ],
    [
      "a top domain with 30 % or less gives no profile",
      { userStats: SPREAD_THIN },
      "intent",
      [],
      "基础预设: 意图整理 | 应用规则: 未命中",
      undefined,
    ],
    [
      "preset, rule and profile together, in that order",
      {
        activePresetId: "meeting",
        appRules: [builtinRule("vscode", { enabled: true, presetId: "meeting" })],
        userStats: DEV_1001,
      },
      "meeting",
      [`应用场景补充：\n${VSCODE_APPEND}`, `用户画像补充：\n${DEV_SNIPPET}`],
      "基础预设: 会议纪要整理 | 应用规则: Visual Studio Code | 用户画像: 开发场景",
      "vscode",
    ],
    [
      "an active custom preset is trimmed",
      { activePresetId: "meeting" },
      "meeting",
      [],
      "基础预设: 会议纪要整理 | 应用规则: 未命中",
      undefined,
    ],
    [
      "an unknown active id takes the first given preset",
      { activePresetId: "gone", presets: [CUSTOM] },
      "meeting",
      [],
      "基础预设: 会议纪要整理 | 应用规则: 未命中",
      undefined,
    ],
    [
      "a built-in id not among the given presets is found among the built-ins",
      { activePresetId: "faithful", presets: [CUSTOM] },
      "faithful",
      [],
      "基础预设: 忠实校对 | 应用规则: 未命中",
      undefined,
    ],
    [
      "no presets at all take the first built-in one",
      { activePresetId: "gone", presets: [] },
      "intent",
      [],
      "基础预设: 意图整理 | 应用规则: 未命中",
      undefined,
    ],
  ])("%s", (_name, patch, presetId, extraParagraphs, summary, ruleId) => {
    const composed = composeSystemPrompt(input(patch));
    const preset = [...(patch.presets ?? ALL_PRESETS), ...builtinPromptPresets].find(
      (p) => p.id === presetId,
    ) as PromptPreset;
    expect(composed.preset).toEqual(preset);
    expect(composed.systemPrompt).toBe([preset.systemPrompt.trim(), ...extraParagraphs].join("\n\n"));
    expect(composed.summary).toBe(summary);
    expect(composed.matchedRule?.id).toBe(ruleId);
    if (ruleId === undefined) {
      expect(composed).not.toHaveProperty("appId");
      expect(composed).not.toHaveProperty("appName");
    } else {
      expect(composed.appId).toBe(composed.matchedRule?.appId);
      expect(composed.appName).toBe(composed.matchedRule?.name);
    }
  });

  it("takes the enabled matching rule of highest priority, ties in list order", () => {
    const everyCode = { applicationNames: ["code"], bundleIds: [], windowTitleIncludes: [] };
    const rule = (id: string, priority: number, enabled = true): AppPromptRule => ({
      ...builtinRule("vscode"),
      id,
      appId: id,
      name: id,
      priority,
      enabled,
      matcher: everyCode,
    });
    const pick = (rules: AppPromptRule[]) => composeSystemPrompt(input({ appRules: rules })).matchedRule?.id;
    expect(pick([rule("low", 1), rule("high", 50), rule("off", 99, false)])).toBe("high");
    expect(pick([rule("first", 5), rule("second", 5)])).toBe("first");
  });

  it("reads a raw stored statistics value safely", () => {
    const composed = composeSystemPrompt(
      input({ appContext: GEDIT, userStats: { totalWords: "lots", domainWords: [] } as unknown as UserStats }),
    );
    expect(composed.summary).toBe("基础预设: 意图整理 | 应用规则: 未命中");
  });
});

describe("rule matching", () => {
  const vscode = builtinRule("vscode");
  const kiro = builtinRule("kiro");
  it.each<[string, AppPromptRule, PromptAppContext | null, boolean]>([
    ["no context", vscode, null, false],
    ["the name, trimmed and in another case", vscode, { applicationName: "  CODE " }, true],
    [
      "a name that only contains a rule name",
      vscode,
      { applicationName: "Code Helper", applicationId: "x", windowTitle: "" },
      false,
    ],
    [
      "without a name, the last part of the path",
      vscode,
      { applicationName: "", applicationPath: "/usr/share/code/Code" },
      true,
    ],
    ["without a name or path, nothing from the path", vscode, { applicationName: " ", applicationPath: "" }, false],
    ["the application id in another case", vscode, { applicationId: "COM.MICROSOFT.VSCODE" }, true],
    ["an empty application id matches no bundle id", kiro, { applicationId: "", applicationName: "x" }, false],
    ["a title part inside the title", vscode, { windowTitle: "main.ts — Visual Studio Code" }, true],
    ["an empty title matches no title part", vscode, { windowTitle: "" }, false],
    [
      "an empty title part never matches",
      { ...kiro, matcher: { applicationNames: [], bundleIds: [], windowTitleIncludes: ["  "] } },
      { windowTitle: "anything" },
      false,
    ],
    [
      "a rule without names is not matched through the names",
      { ...kiro, matcher: { applicationNames: [], bundleIds: [], windowTitleIncludes: [] } },
      { applicationName: "Kiro" },
      false,
    ],
    [
      "the Chinese title part of the notes rule",
      builtinRule("notes"),
      { applicationName: "x", windowTitle: "我的备忘录" },
      true,
    ],
  ])("%s", (_name, rule, context, expected) => {
    expect(matchesAppPromptRule(rule, context)).toBe(expected);
  });
});

describe("usage domains", () => {
  it.each<[string, string]>([
    ["Visual Studio Code", "development"],
    ["pycharm64", "development"],
    ["WeChat", "communication"],
    ["Microsoft Teams", "communication"],
    ["Microsoft Word", "office"],
    ["msedge", "browser"],
    ["Firefox", "browser"],
    ["gedit", "general"],
    ["", "general"],
  ])("%s belongs to %s", (key, profileId) => {
    expect(domainProfileFor(key).id).toBe(profileId);
  });

  it("sums the words per domain, most first, and takes the first n", () => {
    const stats = normalizeUserStats({
      totalWords: 1000,
      domainWords: { chrome: 100, code: 300, cursor: 200, slack: 250, gedit: 50 },
    });
    expect(domainShares(stats, 2).map(({ profile, words, share }) => [profile.id, words, share])).toEqual([
      ["development", 500, 0.5],
      ["communication", 250, 0.25],
    ]);
    expect(domainShares(stats, 10)).toHaveLength(4);
  });

  it("uses the sum of the domain words when there is no total, and gives none without words", () => {
    expect(domainShares(normalizeUserStats({ domainWords: { code: 30, slack: 10 } }), 1).map((s) => s.share)).toEqual([
      0.75,
    ]);
    expect(domainShares(normalizeUserStats({ totalWords: 0, domainWords: {} }), 3)).toEqual([]);
  });
});
