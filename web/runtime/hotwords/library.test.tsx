import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  addTheme,
  addWordsToTheme,
  BUILTIN_HOTWORD_SETS,
  buildHotwordLibrary,
  libraryHotwords,
  removeTheme,
  removeWord,
  resetBuiltinSet,
  toggleBuiltinSet,
  toggleCustomTheme,
  type HotwordLibrary,
  type StoredHotwordValues,
} from ".";

const NOW = Date.UTC(2025, 9, 1, 8, 30, 0);
const NOW36 = NOW.toString(36);
const AI_WORDS = [...BUILTIN_HOTWORD_SETS[0]!.words];

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  vi.spyOn(Math, "random").mockReturnValue(0.5);
});

const nothingStored: StoredHotwordValues = {
  builtinSetWords: {},
  builtinSetActive: {},
  customHotwordThemes: [],
  customThemeActive: {},
  manualHotwords: [],
};

describe("buildHotwordLibrary (page load)", () => {
  it("on a fresh store shows the full active ai set and writes its defaults back", () => {
    const { library, migrated, writeBacks } = buildHotwordLibrary(nothingStored);
    expect(library).toEqual({
      builtinSetWords: { ai: AI_WORDS },
      builtinSetActive: { ai: true },
      customThemes: [],
      customThemeActive: {},
    });
    expect(libraryHotwords(library)).toEqual(AI_WORDS);
    expect(migrated).toBe(false);
    expect(writeBacks).toEqual([
      { key: "builtinSetWords", value: { ai: AI_WORDS } },
      { key: "builtinSetActive", value: { ai: true } },
      { key: "customHotwordThemes", value: [] },
      { key: "customThemeActive", value: {} },
    ]);
  });

  it("moves legacy words that are not built-in into one inactive theme and clears the legacy list", () => {
    const { library, migrated, writeBacks } = buildHotwordLibrary({
      ...nothingStored,
      manualHotwords: ["Kubernetes", "  GPT  ", "Kubernetes", ""],
    });
    const theme = { id: `theme_${NOW36}_i000`, name: "我的主题", words: ["Kubernetes"] };
    expect(migrated).toBe(true);
    expect(library.customThemes).toEqual([theme]);
    expect(library.customThemeActive).toEqual({ [theme.id]: false });
    expect(libraryHotwords(library)).not.toContain("Kubernetes");
    expect(writeBacks).toContainEqual({ key: "customHotwordThemes", value: [theme] });
    expect(writeBacks).toContainEqual({ key: "customThemeActive", value: { [theme.id]: false } });
    expect(writeBacks).toContainEqual({ key: "manualHotwords", value: [] });
  });

  it("leaves legacy words alone when themes are stored", () => {
    const { library, migrated, writeBacks } = buildHotwordLibrary({
      ...nothingStored,
      customHotwordThemes: [{ id: "t", name: "T", words: ["x"] }],
      customThemeActive: { t: true },
      manualHotwords: ["Kubernetes"],
    });
    expect(migrated).toBe(false);
    expect(library.customThemes).toEqual([{ id: "t", name: "T", words: ["x"] }]);
    expect(writeBacks.map((w) => w.key)).toEqual(["builtinSetWords", "builtinSetActive"]);
  });

  it("keeps stored set values, even an empty word list, and writes nothing back when all are stored", () => {
    const { library, writeBacks } = buildHotwordLibrary({
      builtinSetWords: { ai: [] },
      builtinSetActive: { ai: false },
      customHotwordThemes: [
        { id: "t", name: "T", words: ["x"] },
        { id: "u", name: "U", words: ["y"] },
      ],
      customThemeActive: { t: true },
      manualHotwords: [],
    });
    expect(library.builtinSetWords).toEqual({ ai: [] });
    expect(library.builtinSetActive).toEqual({ ai: false });
    // A theme without a stored flag starts inactive.
    expect(library.customThemeActive).toEqual({ t: true, u: false });
    expect(libraryHotwords(library)).toEqual(["x"]);
    expect(writeBacks).toEqual([]);
  });

  it("normalises stored set words before using them", () => {
    const { library } = buildHotwordLibrary({
      ...nothingStored,
      builtinSetWords: { ai: ["GPT", "NotBuiltIn", "GPT"] },
      builtinSetActive: { ai: true },
    });
    expect(library.builtinSetWords).toEqual({ ai: ["GPT"] });
  });
});

const base: HotwordLibrary = {
  builtinSetWords: { ai: ["GPT", "LLM"] },
  builtinSetActive: { ai: true },
  customThemes: [
    { id: "t1", name: "project", words: ["GPT", "Murla"] },
    { id: "t2", name: "人名", words: ["张三"] },
  ],
  customThemeActive: { t1: true, t2: false },
};

describe("page operations", () => {
  it("addTheme puts a new active theme first", () => {
    const change = addTheme(base, "  会议术语 ");
    const id = `theme_${NOW36}_i000`;
    expect(change.library.customThemes[0]).toEqual({ id, name: "会议术语", words: [] });
    expect(change.library.customThemes.slice(1)).toEqual(base.customThemes);
    expect(change.library.customThemeActive).toEqual({ t1: true, t2: false, [id]: true });
    expect(change.stored).toEqual(["customHotwordThemes", "customThemeActive"]);
    expect(change.clearInput).toBe(true);
  });

  it.each<[string, string, boolean]>([
    ["a blank name does nothing", "   ", false],
    ["a name that exists in another case only clears the field", "Project", true],
  ])("addTheme: %s", (_case, name, clearInput) => {
    expect(addTheme(base, name)).toEqual({ library: base, stored: [], clearInput });
  });

  it("addWordsToTheme appends the new words of typed text, once each", () => {
    const change = addWordsToTheme(base, "t2", "alpha，beta\nalpha,gamma");
    expect(change.library.customThemes[1]).toEqual({
      id: "t2",
      name: "人名",
      words: ["张三", "alpha", "beta", "gamma"],
    });
    expect(change.stored).toEqual(["customHotwordThemes", "customThemeActive"]);
    expect(change.clearInput).toBe(true);
  });

  it.each<[string, string, string, boolean]>([
    ["a blank input does nothing", "t1", " \n ", false],
    ["an unknown theme does nothing", "nope", "x", false],
    ["words the theme holds already only clear the field", "t1", "Murla, GPT", true],
    ["input with no words only clears the field", "t1", ",，", true],
  ])("addWordsToTheme: %s", (_case, id, input, clearInput) => {
    expect(addWordsToTheme(base, id, input)).toEqual({ library: base, stored: [], clearInput });
  });

  it("removeTheme drops the theme and its flag", () => {
    const change = removeTheme(base, "t1");
    expect(change.library.customThemes.map((t) => t.id)).toEqual(["t2"]);
    expect(change.library.customThemeActive).toEqual({ t2: false });
    expect(change.stored).toEqual(["customHotwordThemes", "customThemeActive"]);
  });

  it("toggleCustomTheme flips a flag, an absent one counting as false", () => {
    expect(toggleCustomTheme(base, "t1").library.customThemeActive).toEqual({ t1: false, t2: false });
    const noFlag = { ...base, customThemeActive: {} };
    const change = toggleCustomTheme(noFlag, "t2");
    expect(change.library.customThemeActive).toEqual({ t2: true });
    expect(change.stored).toEqual(["customThemeActive"]);
  });

  it("toggleBuiltinSet flips the set's flag", () => {
    const change = toggleBuiltinSet(base, "ai");
    expect(change.library.builtinSetActive).toEqual({ ai: false });
    expect(change.stored).toEqual(["builtinSetActive"]);
    expect(toggleBuiltinSet(base, "other").stored).toEqual([]);
  });

  it("removeWord removes a word everywhere, and resetting the set brings it back there only", () => {
    const removed = removeWord(base, "GPT");
    expect(removed.library.builtinSetWords).toEqual({ ai: ["LLM"] });
    expect(removed.library.customThemes[0]!.words).toEqual(["Murla"]);
    expect(removed.stored).toEqual(["builtinSetWords", "customHotwordThemes"]);
    expect(libraryHotwords(removed.library)).toEqual(["LLM", "Murla"]);

    const reset = resetBuiltinSet(removed.library, "ai");
    expect(reset.library.builtinSetWords).toEqual({ ai: AI_WORDS });
    expect(reset.library.builtinSetActive).toEqual({ ai: true });
    expect(reset.library.customThemes[0]!.words).toEqual(["Murla"]);
    expect(reset.stored).toEqual(["builtinSetWords"]);
  });

  it.each<[string, string, string[]]>([
    ["a word only in a theme stores only the themes", "张三", ["customHotwordThemes"]],
    ["a word only in the set stores only the set words", "LLM", ["builtinSetWords"]],
    ["a word held nowhere stores nothing", "nothing", []],
  ])("removeWord: %s", (_case, word, stored) => {
    expect(removeWord(base, word).stored).toEqual(stored);
  });

  it("resetBuiltinSet ignores an id that is not a built-in set", () => {
    expect(resetBuiltinSet(base, "custom")).toEqual({ library: base, stored: [], clearInput: false });
  });

  it("shows 1000 of 1200 active words", () => {
    const big: HotwordLibrary = {
      ...base,
      builtinSetActive: { ai: false },
      customThemes: [{ id: "big", name: "Big", words: Array.from({ length: 1200 }, (_, i) => `w${i}`) }],
      customThemeActive: { big: true },
    };
    const words = libraryHotwords(big);
    expect(words).toHaveLength(1000);
    expect(words).not.toContain("w1000");
  });
});
