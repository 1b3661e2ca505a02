import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  addReplacementRule,
  applyReplacementRules,
  normalizeReplacementRules,
  removeReplacementRule,
  toggleReplacementRule,
  type TextReplacementRule,
} from ".";

const NOW = Date.UTC(2025, 9, 1, 8, 30, 0);
const NOW36 = NOW.toString(36);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  let draw = 0;
  // A fixed sequence in place of Math.random: 0.1, 0.2, 0.3, ...
  vi.spyOn(Math, "random").mockImplementation(() => ((draw++ % 9) + 1) / 10);
});

const rule = (from: string, to: string, enabled = true, id = `r-${from}`): TextReplacementRule => ({
  id,
  from,
  to,
  enabled,
});

describe("applyReplacementRules", () => {
  it.each<[string, string, unknown[], string]>([
    ["each rule sees the text as the earlier rules left it", "abab", [rule("ab", "x"), rule("x", "y")], "yy"],
    ["the order of the rules matters", "abab", [rule("x", "y"), rule("ab", "x")], "xx"],
    ["matches are found left to right without overlap", "aaa", [rule("aa", "b")], "ba"],
    ["a replacement is not searched again by the same rule", "aa", [rule("a", "aa")], "aaaa"],
    ["a disabled rule is skipped", "abc", [rule("b", "X", false)], "abc"],
    ["a rule with an empty from is skipped", "abc", [rule("", "X")], "abc"],
    ["an empty to deletes the matches", "嗯，那个，好的", [rule("那个，", "")], "嗯，好的"],
    ["the search is case-sensitive", "GPT gpt", [rule("gpt", "G")], "GPT G"],
    ["pattern characters in from are literal", "a.b a*b (x)", [rule(".", "!"), rule("(x)", "[y]")], "a!b a*b [y]"],
    ["pattern characters in from are literal, not a class", "a+b aab", [rule("a+b", "c")], "c aab"],
    ["dollar sequences in to are inserted as they stand", "cat", [rule("cat", "$&-$1-$$")], "$&-$1-$$"],
    [
      "overlapping rules apply one after the other",
      "项目A上线",
      [rule("项目A", "Murla"), rule("Murla上线", "Murla 已上线")],
      "Murla 已上线",
    ],
    ["no match leaves the text", "hello", [rule("bye", "x")], "hello"],
    ["no rules leave the text", "hello", [], "hello"],
  ])("%s", (_case, text, rules, expected) => {
    expect(applyReplacementRules(text, rules)).toBe(expected);
  });

  it.each<[string, unknown]>([
    ["enabled given as text", { id: "1", from: "a", to: "b", enabled: "true" }],
    ["enabled missing", { id: "1", from: "a", to: "b" }],
    ["from not a text", { id: "1", from: 1, to: "b", enabled: true }],
    ["to missing", { id: "1", from: "a", enabled: true }],
    ["not an object", "a=>b"],
    ["null", null],
  ])("skips a stored rule with %s", (_case, stored) => {
    expect(applyReplacementRules("a1", [stored, rule("1", "2")])).toBe("a2");
  });
});

describe("replacement rules as the replacements tab keeps them", () => {
  it("gives a rule without id a new id and counts any enabled but false as enabled", () => {
    expect(
      normalizeReplacementRules([
        { from: "a", to: "b" },
        { id: "k", from: "c", to: "", enabled: false },
        { id: "", from: "d", to: "e", enabled: "no" },
        null,
      ]),
    ).toEqual([
      { id: `${NOW36}3lll`, from: "a", to: "b", enabled: true },
      { id: "k", from: "c", to: "", enabled: false },
      { id: `${NOW36}7777`, from: "d", to: "e", enabled: true },
    ]);
  });

  it("adds a trimmed rule at the end, enabled, with a new id", () => {
    const rules = [rule("a", "b")];
    expect(addReplacementRule(rules, "  项目A ", " Murla ")).toEqual([
      rule("a", "b"),
      { id: `${NOW36}3lll`, from: "项目A", to: "Murla", enabled: true },
    ]);
  });

  it("ignores a blank from and keeps the list when the same from exists", () => {
    const rules = [rule("a", "b")];
    expect(addReplacementRule(rules, "   ", "x")).toBeNull();
    expect(addReplacementRule(rules, " a ", "other")).toBe(rules);
    // Only exactly the same from counts: a different case is a new rule.
    expect(addReplacementRule(rules, "A", "x")).toHaveLength(2);
  });

  it("toggles and removes by id", () => {
    const rules = [rule("a", "b"), rule("c", "d")];
    expect(toggleReplacementRule(rules, "r-c")).toEqual([rule("a", "b"), rule("c", "d", false)]);
    expect(removeReplacementRule(rules, "r-a")).toEqual([rule("c", "d")]);
  });
});
