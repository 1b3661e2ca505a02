import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  BUILTIN_HOTWORD_SETS,
  collectActiveWords,
  dedupeWords,
  MAX_ACTIVE_HOTWORDS,
  mergeHotwords,
  newCustomThemeId,
  newReplacementRuleId,
  newThemeId,
  normalizeBuiltinSetActive,
  normalizeBuiltinSetWords,
  normalizeCustomThemeActive,
  normalizeCustomThemes,
  parseWordInput,
  type CustomHotwordTheme,
} from ".";

/** A small seeded generator (mulberry32) standing in for Math.random. */
function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const NOW = Date.UTC(2025, 9, 1, 8, 30, 0);
const NOW36 = NOW.toString(36);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  vi.spyOn(Math, "random").mockImplementation(seededRandom(42));
});

const AI_WORDS = [
  "ChatGPT",
  "GPT",
  "OpenAI",
  "Claude",
  "DeepSeek",
  "豆包",
  "Gemini",
  "LLM",
  "Token",
  "Prompt",
  "Agent",
  "Ollama",
  "千问",
  "大模型",
  "OpenClaw",
  "ASR",
  "Codex",
  "Claude Code",
];

describe("BUILTIN_HOTWORD_SETS", () => {
  it("holds the one set ai with its label, description and 18 words in order", () => {
    expect(BUILTIN_HOTWORD_SETS).toEqual([
      { id: "ai", label: "AI 热词", description: "常见 AI 模型与术语", words: AI_WORDS },
    ]);
    expect(BUILTIN_HOTWORD_SETS[0]!.words).toHaveLength(18);
  });

  it("cannot be changed by a caller", () => {
    expect(() => (BUILTIN_HOTWORD_SETS[0]!.words as string[]).push("Extra")).toThrow(TypeError);
    expect(BUILTIN_HOTWORD_SETS[0]!.words).toHaveLength(18);
  });
});

describe("identifiers", () => {
  it.each<[string, () => string, RegExp]>([
    ["newThemeId", newThemeId, new RegExp(`^theme_${NOW36}_[0-9a-z]{4}$`)],
    ["newCustomThemeId", newCustomThemeId, new RegExp(`^custom_${NOW36}_[0-9a-z]{4}$`)],
    ["newReplacementRuleId", newReplacementRuleId, new RegExp(`^${NOW36}[0-9a-z]{4}$`)],
  ])("%s is the time in base 36 and four random base-36 characters", (_name, make, form) => {
    const ids = [make(), make(), make()];
    for (const id of ids) expect(id).toMatch(form);
    expect(new Set(ids).size).toBe(3);
  });

  it.each<[number, string]>([
    [0, "0000"],
    [0.5, "i000"],
    [1 / 36 ** 4, "0001"],
    [0.9999999999, "zzzz"],
  ])("the random %s always gives four characters (%s)", (random, part) => {
    vi.spyOn(Math, "random").mockReturnValue(random);
    expect(newReplacementRuleId()).toBe(`${NOW36}${part}`);
    expect(newThemeId()).toBe(`theme_${NOW36}_${part}`);
  });
});

describe("dedupeWords", () => {
  it.each<[string[], string[]]>([
    [[], []],
    [
      [" GPT ", "GPT", "gpt", "", "   ", "LLM"],
      ["GPT", "gpt", "LLM"],
    ],
    [
      ["b", "a", "b", "c", "a"],
      ["b", "a", "c"],
    ],
    [
      ["\tClaude Code\n", "Claude  Code"],
      ["Claude Code", "Claude  Code"],
    ],
  ])("%j gives %j", (input, expected) => {
    expect(dedupeWords(input)).toEqual(expected);
  });
});

describe("parseWordInput", () => {
  it.each<[string, string[]]>([
    ["alpha，beta\nalpha,gamma", ["alpha", "beta", "gamma"]],
    ["a,,，\n\n,b", ["a", "b"]],
    [" one two ; three ", ["one two ; three"]],
    ["", []],
    [",，\n", []],
    ["x\r\ny", ["x", "y"]],
  ])("%j gives %j", (input, expected) => {
    expect(parseWordInput(input)).toEqual(expected);
  });
});

describe("normalizeBuiltinSetWords", () => {
  it.each<[string, unknown, unknown]>([
    ["keeps only the set's own words, once each", { ai: ["GPT", "NotBuiltIn", "GPT"] }, { ai: ["GPT"] }],
    [
      "trims before comparing and keeps the stored order",
      { ai: [" LLM ", "ChatGPT", "llm"] },
      { ai: ["LLM", "ChatGPT"] },
    ],
    ["keeps an empty list", { ai: [] }, { ai: [] }],
    ["drops a set whose value is not a list", { ai: "GPT" }, {}],
    ["drops ids that are not built-in sets", { ai: ["Token"], other: ["Token"] }, { ai: ["Token"] }],
    ["drops words that are not text", { ai: [null, { w: "GPT" }, "Codex"] }, { ai: ["Codex"] }],
    ["gives {} for a list", [["GPT"]], {}],
    ["gives {} for a text", "ai", {}],
    ["gives {} for null", null, {}],
  ])("%s", (_case, stored, expected) => {
    expect(normalizeBuiltinSetWords(stored)).toEqual(expected);
  });
});

describe("normalizeBuiltinSetActive", () => {
  it.each<[unknown, unknown]>([
    [{ ai: true }, { ai: true }],
    [{ ai: false }, { ai: false }],
    [{ ai: "true" }, {}],
    [{ ai: 1 }, {}],
    [{ other: true }, {}],
    [[true], {}],
    [null, {}],
  ])("%j gives %j", (stored, expected) => {
    expect(normalizeBuiltinSetActive(stored)).toEqual(expected);
  });
});

describe("normalizeCustomThemes", () => {
  it("drops nameless entries, converts words to text and repairs a repeated id", () => {
    const themes = normalizeCustomThemes([
      { id: "a", name: "X" },
      { id: "a", name: "Y", words: [1, " 2 "] },
      { id: "b", name: "   ", words: ["z"] },
    ]);
    expect(themes).toEqual([
      { id: "a", name: "X", words: [] },
      { id: expect.stringMatching(new RegExp(`^custom_${NOW36}_[0-9a-z]{4}$`)), name: "Y", words: ["1", "2"] },
    ]);
  });

  it.each<[string, unknown, Array<Partial<CustomHotwordTheme>>]>([
    [
      "trims names and ids",
      [{ id: " t1 ", name: " 产品 ", words: ["Murla"] }],
      [{ id: "t1", name: "产品", words: ["Murla"] }],
    ],
    [
      "cleans words and keeps their order",
      [{ id: "t", name: "n", words: ["b", " a", "b ", "", true] }],
      [{ id: "t", name: "n", words: ["b", "a", "true"] }],
    ],
    ["gives no words for a non-list", [{ id: "t", name: "n", words: "a,b" }], [{ id: "t", name: "n", words: [] }]],
    [
      "skips entries that are not objects",
      ["t", null, 3, ["x"], { id: "t", name: "n" }],
      [{ id: "t", name: "n", words: [] }],
    ],
    ["skips an entry without a name", [{ id: "t", words: ["a"] }], []],
    [
      "keeps the stored order (newest first)",
      [
        { id: "2", name: "B" },
        { id: "1", name: "A" },
      ],
      [
        { id: "2", name: "B", words: [] },
        { id: "1", name: "A", words: [] },
      ],
    ],
    ["gives [] for an object", { id: "t", name: "n" }, []],
    ["gives [] for null", null, []],
  ])("%s", (_case, stored, expected) => {
    expect(normalizeCustomThemes(stored)).toEqual(expected);
  });

  it("gives a missing, blank or non-text id a fresh custom_ id, unique across the list", () => {
    const themes = normalizeCustomThemes([
      { name: "A" },
      { id: "  ", name: "B" },
      { id: { x: 1 }, name: "C" },
      { id: "keep", name: "D" },
    ]);
    const ids = themes.map((t) => t.id);
    expect(ids.slice(0, 3)).toEqual([
      expect.stringMatching(/^custom_/),
      expect.stringMatching(/^custom_/),
      expect.stringMatching(/^custom_/),
    ]);
    expect(ids[3]).toBe("keep");
    expect(new Set(ids).size).toBe(4);
  });

  it("draws again when a fresh id collides with one already used", () => {
    // The first draw repeats the stored id of the first theme; the second does not.
    vi.spyOn(Math, "random").mockReturnValueOnce(0).mockReturnValueOnce(0).mockReturnValueOnce(0.5);
    const taken = `custom_${NOW36}_0000`;
    const themes = normalizeCustomThemes([{ id: taken, name: "A" }, { name: "B" }]);
    expect(themes.map((t) => t.id)).toEqual([taken, `custom_${NOW36}_i000`]);
  });
});

describe("normalizeCustomThemeActive", () => {
  const themes: CustomHotwordTheme[] = [
    { id: "a", name: "A", words: [] },
    { id: "b", name: "B", words: [] },
    { id: "constructor", name: "C", words: [] },
  ];

  it.each<[unknown, unknown]>([
    [
      { a: true, b: false },
      { a: true, b: false },
    ],
    [{ a: "yes", b: 0, gone: true }, {}],
    [{ b: true, zombie: false }, { b: true }],
    [{}, {}],
    [[true, false], {}],
    ["a", {}],
  ])("%j gives %j", (stored, expected) => {
    expect(normalizeCustomThemeActive(stored, themes)).toEqual(expected);
  });

  it("takes only the stored object's own flags, and keeps a flag under any theme id", () => {
    const inherited = Object.assign(Object.create({ a: true }) as Record<string, unknown>, { b: false });
    expect(normalizeCustomThemeActive(inherited, themes)).toEqual({ b: false });
    expect(normalizeCustomThemeActive({ constructor: true }, themes)).toEqual({ constructor: true });
  });
});

describe("collectActiveWords and mergeHotwords", () => {
  const themes: CustomHotwordTheme[] = [
    { id: "t1", name: "项目", words: ["Murla", "GPT", "看板"] },
    { id: "t2", name: "人名", words: ["张三", "Murla"] },
    { id: "t3", name: "停用", words: ["Hidden"] },
  ];

  it.each<[string, Record<string, string[]>, Record<string, boolean>, Record<string, boolean>, string[]]>([
    ["nothing stored gives nothing", {}, {}, {}, []],
    ["an active set without stored words gives nothing", {}, { ai: true }, {}, []],
    ["stored words of an inactive set give nothing", { ai: ["GPT"] }, { ai: false }, {}, []],
    [
      "sets come before themes, duplicates keep their first place",
      { ai: ["LLM", "GPT"] },
      { ai: true },
      { t1: true, t2: true },
      ["LLM", "GPT", "Murla", "看板", "张三"],
    ],
    ["themes follow list order", {}, {}, { t2: true, t1: true }, ["Murla", "GPT", "看板", "张三"]],
    ["an inactive or flagless theme gives nothing", {}, {}, { t1: false }, []],
  ])("%s", (_case, setWords, setActive, themeActive, expected) => {
    expect(collectActiveWords(setWords, setActive, themes, themeActive)).toEqual(expected);
    expect(mergeHotwords(setWords, setActive, themes, themeActive)).toEqual(expected);
  });

  it("follows the key order of the set-words object", () => {
    const words = collectActiveWords({ b: ["y"], a: ["x"] }, { a: true, b: true }, [], {});
    expect(words).toEqual(["y", "x"]);
  });

  it("cuts the effective list at 1000 words, while the collection keeps them all", () => {
    const many: CustomHotwordTheme[] = [
      { id: "big", name: "Big", words: Array.from({ length: 1200 }, (_, i) => `w${i}`) },
    ];
    const all = collectActiveWords({ ai: ["GPT"] }, { ai: true }, many, { big: true });
    const merged = mergeHotwords({ ai: ["GPT"] }, { ai: true }, many, { big: true });
    expect(MAX_ACTIVE_HOTWORDS).toBe(1000);
    expect(all).toHaveLength(1201);
    expect(merged).toHaveLength(1000);
    expect(merged[0]).toBe("GPT");
    expect(merged[999]).toBe("w998");
    expect(merged).not.toContain("w999");
  });
});
