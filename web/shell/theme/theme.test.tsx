import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  installNativeShell,
  removeNativeShell,
  settle,
  type FakeNativeShell,
} from "../../test/support/fake-native-shell";

// The theme module keeps its state per page, so every test loads a fresh copy.
type ThemeModule = typeof import(".");
async function freshThemeModule(): Promise<ThemeModule> {
  vi.resetModules();
  return import(".");
}

// The variables of the three themes, as the appearance they must produce.
const THEME_TABLE = `
--background                | 0 0% 100%      | 0 0% 12%    | 40 33% 97%
--foreground                | 240 10% 3.9%   | 0 0% 90%    | 25 8% 20%
--card                      | 0 0% 100%      | 0 0% 15%    | 40 33% 98%
--card-foreground           | 240 10% 3.9%   | 0 0% 90%    | 25 8% 20%
--primary                   | 240 5.9% 10%   | 210 60% 58% | 22 85% 38%
--primary-foreground        | 0 0% 98%       | 0 0% 100%   | 40 33% 97%
--secondary                 | 240 4.8% 95.9% | 0 0% 18%    | 37 22% 90%
--secondary-foreground      | 240 5.9% 10%   | 0 0% 88%    | 25 8% 20%
--muted                     | 240 4.8% 95.9% | 0 0% 18%    | 37 22% 90%
--muted-foreground          | 240 3.8% 46.1% | 0 0% 65%    | 25 6% 50%
--accent                    | 240 4.8% 95.9% | 0 0% 20%    | 37 22% 90%
--accent-foreground         | 240 5.9% 10%   | 0 0% 90%    | 25 8% 20%
--destructive               | 0 84.2% 60.2%  | 0 60% 55%   | 0 72% 51%
--destructive-foreground    | 0 0% 98%       | 0 0% 95%    | 0 0% 100%
--border                    | 240 5.9% 90%   | 0 0% 22%    | 37 18% 84%
--input                     | 240 5.9% 90%   | 0 0% 22%    | 37 18% 84%
--ring                      | 240 5.9% 10%   | 210 60% 58% | 22 85% 38%
--radius                    | 0.5rem         | 0.5rem      | 0.5rem
--sidebar-bg                | 0 0% 100%      | 0 0% 10%    | 37 22% 92%
--sidebar-border            | 240 5.9% 90%   | 0 0% 18%    | 37 18% 84%
--sidebar-item-active-bg    | 240 4.8% 95.9% | 0 0% 18%    | 37 22% 86%
--sidebar-item-hover-bg     | 240 4.8% 97.9% | 0 0% 16%    | 37 22% 88%
--sidebar-text              | 240 4% 46%     | 0 0% 60%    | 25 6% 50%
--sidebar-text-active       | 240 10% 3.9%   | 0 0% 92%    | 25 8% 20%
--titlebar-bg               | 0 0% 100%      | 0 0% 10%    | 37 22% 92%
--titlebar-text             | 240 4% 46%     | 0 0% 65%    | 25 6% 50%
--titlebar-close-hover-bg   | 0 84.2% 60.2%  | 0 60% 50%   | 0 72% 51%
--titlebar-close-hover-text | 0 0% 100%      | 0 0% 100%   | 0 0% 100%
--input-bg                  | 0 0% 100%      | 0 0% 13%    | 40 33% 98%
--input-border              | 240 5.9% 90%   | 0 0% 22%    | 37 18% 84%
--input-focus-border        | 240 5.9% 10%   | 210 60% 58% | 22 85% 38%
--input-focus-ring          | 240 5.9% 10%   | 210 60% 58% | 22 85% 38%
--input-placeholder         | 240 4% 65%     | 0 0% 45%    | 25 6% 62%
--success                   | 142 76% 36%    | 120 40% 55% | 142 76% 36%
--success-foreground        | 0 0% 100%      | 0 0% 100%   | 0 0% 100%
--warning                   | 38 92% 50%     | 40 80% 60%  | 38 92% 50%
--warning-foreground        | 0 0% 100%      | 0 0% 10%    | 0 0% 100%
--info                      | 199 89% 48%    | 210 60% 58% | 199 89% 48%
--info-foreground           | 0 0% 100%      | 0 0% 100%   | 0 0% 100%
`;

const THEME_IDS = ["light", "dark", "claude"] as const;
type Id = (typeof THEME_IDS)[number];

const expectedVars: Record<Id, Record<string, string>> = { light: {}, dark: {}, claude: {} };
const variableOrder: string[] = [];
for (const line of THEME_TABLE.trim().split("\n")) {
  const [name, ...values] = line.split("|").map((cell) => cell.trim());
  variableOrder.push(name!);
  THEME_IDS.forEach((id, column) => {
    expectedVars[id][name!] = values[column]!;
  });
}
const CLAUDE_EXTRAS = { "--claude-accent-warm": "22 85% 38%", "--claude-bg-subtle": "40 25% 95%" };
const DEFAULT_BODY_FONT = '"Microsoft YaHei", "Segoe UI", -apple-system, BlinkMacSystemFont, Roboto, sans-serif';

/** A stand-in for the system's "(prefers-color-scheme: dark)" query. */
class FakeDarkModeQuery {
  readonly media = "(prefers-color-scheme: dark)";
  readonly listeners = new Set<(event: { matches: boolean }) => void>();
  constructor(public matches: boolean) {}
  addEventListener(type: string, listener: (event: { matches: boolean }) => void): void {
    if (type === "change") this.listeners.add(listener);
  }
  removeEventListener(type: string, listener: (event: { matches: boolean }) => void): void {
    if (type === "change") this.listeners.delete(listener);
  }
  /** The system switches its appearance. */
  switchTo(dark: boolean): void {
    this.matches = dark;
    for (const listener of this.listeners) listener({ matches: dark });
  }
}

function installMatchMedia(dark: boolean) {
  const query = new FakeDarkModeQuery(dark);
  const matchMedia = vi.fn((media: string) => {
    if (media !== query.media) throw new Error(`unexpected media query ${media}`);
    return query;
  });
  Object.defineProperty(window, "matchMedia", { value: matchMedia, configurable: true, writable: true });
  return { query, matchMedia };
}

const root = () => document.documentElement;
const themeClasses = () => [...root().classList].filter((c) => c.startsWith("theme-"));

function expectApplied(id: Id): void {
  for (const name of variableOrder) expect(root().style.getPropertyValue(name), name).toBe(expectedVars[id][name]);
  expect(document.body.style.fontFamily).toBe(DEFAULT_BODY_FONT);
  expect(root().classList.contains("dark")).toBe(id === "dark");
  expect(root().style.getPropertyValue("color-scheme")).toBe(id === "dark" ? "dark" : "light");
  expect(themeClasses()).toEqual([`theme-${id}`]);
}

beforeEach(() => {
  removeNativeShell();
  for (const name of root().getAttributeNames()) root().removeAttribute(name);
  document.body.removeAttribute("style");
  window.history.replaceState(null, "", "/");
});

afterEach(() => {
  removeNativeShell();
  delete (window as unknown as Record<string, unknown>).matchMedia;
});

describe("theme list", () => {
  it("holds light, dark and claude with their names, darkness and swatches", async () => {
    const { themes } = await freshThemeModule();
    expect(themes.map((t) => [t.id, t.name, t.isDark, t.previewColors])).toEqual([
      ["light", "浅色", false, { bg: "#ffffff", sidebar: "#ffffff", primary: "#18181b", accent: "#f4f4f5" }],
      ["dark", "深色", true, { bg: "#1e1e1e", sidebar: "#181818", primary: "#569cd6", accent: "#2d2d2d" }],
      ["claude", "暖色", false, { bg: "#faf9f5", sidebar: "#eeece7", primary: "#b5490f", accent: "#eeece7" }],
    ]);
    // The swatch order is the order the appearance page draws them in.
    expect(Object.keys(themes[0]!.previewColors)).toEqual(["bg", "sidebar", "primary", "accent"]);
  });

  it.each(THEME_IDS)("gives %s exactly the 39 variables with their values", async (id) => {
    const { getTheme, THEME_VARIABLES } = await freshThemeModule();
    expect(variableOrder).toHaveLength(39);
    expect([...THEME_VARIABLES]).toEqual(variableOrder);
    expect(getTheme(id).vars).toEqual(expectedVars[id]);
  });

  it("gives only claude extras, and no theme a font", async () => {
    const { themes } = await freshThemeModule();
    expect(themes.map((t) => t.extras)).toEqual([undefined, undefined, CLAUDE_EXTRAS]);
    expect(themes.map((t) => t.fonts)).toEqual([undefined, undefined, undefined]);
  });

  it.each([
    ["light", "light"],
    ["dark", "dark"],
    ["claude", "claude"],
    ["system", "light"],
    ["Dark", "light"],
    ["", "light"],
  ])("getTheme(%j) is the %s theme", async (id, expected) => {
    const { getTheme } = await freshThemeModule();
    expect(getTheme(id).id).toBe(expected);
  });
});

describe("theme settings", () => {
  it.each<[unknown, string]>([
    ["system", "system"],
    ["light", "light"],
    ["dark", "dark"],
    ["claude", "claude"],
    ["Dark", "system"],
    [" dark", "system"],
    ["blue", "system"],
    ["", "system"],
    [null, "system"],
    [undefined, "system"],
    [1, "system"],
    [true, "system"],
    [{ theme: "dark" }, "system"],
  ])("normalizeThemeSetting(%j) is %j", async (value, expected) => {
    const { normalizeThemeSetting } = await freshThemeModule();
    expect(normalizeThemeSetting(value)).toBe(expected);
  });

  it.each<["system" | "light" | "dark" | "claude", boolean, string]>([
    ["system", true, "dark"],
    ["system", false, "light"],
    ["light", true, "light"],
    ["dark", false, "dark"],
    ["claude", true, "claude"],
    ["claude", false, "claude"],
  ])("resolveThemeSetting(%j, dark mode %j) is %j", async (setting, dark, expected) => {
    const { resolveThemeSetting } = await freshThemeModule();
    expect(resolveThemeSetting(setting, dark)).toBe(expected);
  });

  it("is 'system' before the stored setting is loaded", async () => {
    const { getThemeSetting } = await freshThemeModule();
    expect(getThemeSetting()).toBe("system");
  });
});

describe("applyTheme", () => {
  it.each(THEME_IDS)("applies %s to the root element and the body", async (id) => {
    const { applyTheme } = await freshThemeModule();
    expect(applyTheme(id)).toBe(id);
    expectApplied(id);
  });

  it("sets claude's extras after its variables", async () => {
    const { applyTheme } = await freshThemeModule();
    applyTheme("claude");
    expect(root().style.getPropertyValue("--claude-accent-warm")).toBe("22 85% 38%");
    expect(root().style.getPropertyValue("--claude-bg-subtle")).toBe("40 25% 95%");
  });

  it("shows the light theme for an id that is not in the list", async () => {
    const { applyTheme } = await freshThemeModule();
    applyTheme("dark");
    expect(applyTheme("solarized")).toBe("light");
    expectApplied("light");
  });

  it("swaps the theme classes and keeps the page's other classes", async () => {
    const { applyTheme } = await freshThemeModule();
    root().classList.add("browser-preview", "reduce-transparency");
    applyTheme("dark");
    applyTheme("claude");
    expect([...root().classList].sort()).toEqual(["browser-preview", "reduce-transparency", "theme-claude"]);
    applyTheme("dark");
    expect([...root().classList].sort()).toEqual(["browser-preview", "dark", "reduce-transparency", "theme-dark"]);
  });
});

describe("following the system appearance", () => {
  it("reads the system's dark mode once and applies it for 'system'", async () => {
    const { applyThemeSetting } = await freshThemeModule();
    const { matchMedia } = installMatchMedia(true);
    expect(applyThemeSetting("system")).toBe("dark");
    expectApplied("dark");
    expect(applyThemeSetting("claude")).toBe("claude");
    expect(applyThemeSetting("system")).toBe("dark");
    expect(matchMedia).toHaveBeenCalledTimes(1);
    expect(matchMedia).toHaveBeenCalledWith("(prefers-color-scheme: dark)");
  });

  it("counts as light when the page has no media queries", async () => {
    const { applyThemeSetting } = await freshThemeModule();
    expect("matchMedia" in window).toBe(false);
    expect(applyThemeSetting("system")).toBe("light");
    expectApplied("light");
  });

  it("switches a 'system' page to dark and back when the system does", async () => {
    const shell = installNativeShell().answer("store_get", "system");
    const { initTheme } = await freshThemeModule();
    const { query } = installMatchMedia(false);
    await expect(initTheme()).resolves.toBe("light");

    query.switchTo(true);
    expectApplied("dark");
    query.switchTo(false);
    expectApplied("light");
    expect(shell.commands()).toEqual(["store_get"]);
  });

  it.each(["light", "dark", "claude"] as const)(
    "leaves a page set to %s alone when the system switches",
    async (setting) => {
      installNativeShell();
      const { setTheme } = await freshThemeModule();
      const { query } = installMatchMedia(false);
      await setTheme(setting);

      query.switchTo(true);
      expectApplied(setting);
      query.switchTo(false);
      expectApplied(setting);
    },
  );

  it("follows the system again once the setting is back to 'system'", async () => {
    installNativeShell();
    const { setTheme } = await freshThemeModule();
    const { query } = installMatchMedia(false);
    await setTheme("claude");
    await expect(setTheme("system")).resolves.toBe("light");
    query.switchTo(true);
    expectApplied("dark");
  });
});

describe("initTheme", () => {
  let shell: FakeNativeShell;
  beforeEach(() => {
    shell = installNativeShell();
  });

  it.each<[string, unknown, boolean, Id, string, unknown[]]>([
    ["a missing row", null, false, "light", "system", []],
    ["a missing row, system dark", null, true, "dark", "system", []],
    ["'dark'", "dark", false, "dark", "dark", []],
    ["'claude'", "claude", true, "claude", "claude", []],
    ["'light' on a dark system", "light", true, "light", "light", []],
    ["an unknown text", "blue", false, "light", "system", [{ key: "theme", value: "system" }]],
    ["an unknown text, system dark", "Dark", true, "dark", "system", [{ key: "theme", value: "system" }]],
    ["a number", 7, true, "dark", "system", [{ key: "theme", value: "system" }]],
    ["a flag", true, false, "light", "system", [{ key: "theme", value: "system" }]],
    ["an object", {}, false, "light", "system", [{ key: "theme", value: "system" }]],
  ])(
    "with %s stored applies the right theme and repairs the store",
    async (_case, stored, systemDark, applied, setting, writes) => {
      shell.answer("store_get", stored);
      const { initTheme, getThemeSetting } = await freshThemeModule();
      installMatchMedia(systemDark);

      await expect(initTheme()).resolves.toBe(applied);
      expectApplied(applied);
      expect(getThemeSetting()).toBe(setting);
      expect(shell.calls.filter((c) => c.command === "store_get").map((c) => c.args)).toEqual([{ key: "theme" }]);
      expect(shell.calls.filter((c) => c.command === "store_set").map((c) => c.args)).toEqual(writes);
    },
  );

  it("rejects with the store's error text when the read fails, applying nothing", async () => {
    shell.fail("store_get", "database is locked");
    const { initTheme, getThemeSetting } = await freshThemeModule();
    await expect(initTheme()).rejects.toBe("database is locked");
    expect(themeClasses()).toEqual([]);
    expect(root().style.length).toBe(0);
    expect(getThemeSetting()).toBe("system");
  });

  it("rejects when the repair write fails, after the theme has been applied", async () => {
    shell.answer("store_get", "sepia").fail("store_set", "disk I/O error");
    const { initTheme, getThemeSetting } = await freshThemeModule();
    installMatchMedia(true);
    await expect(initTheme()).rejects.toBe("disk I/O error");
    expectApplied("dark");
    expect(getThemeSetting()).toBe("system");
  });
});

describe("setTheme", () => {
  it("applies at once, then stores the setting and resolves to the applied id", async () => {
    const shell = installNativeShell();
    const nextWrite = shell.hold("store_set");
    const { setTheme, getThemeSetting } = await freshThemeModule();

    let settled = false;
    const done = setTheme("claude").then((id) => {
      settled = true;
      return id;
    });
    expectApplied("claude");
    expect(getThemeSetting()).toBe("claude");
    await settle();
    expect(settled).toBe(false);

    nextWrite().resolve(null);
    await expect(done).resolves.toBe("claude");
    expect(shell.calls).toEqual([{ command: "store_set", args: { key: "theme", value: "claude" } }]);
  });

  it("stores 'system' for a value it does not know", async () => {
    const shell = installNativeShell();
    const { setTheme, getThemeSetting } = await freshThemeModule();
    installMatchMedia(true);
    await expect(setTheme("midnight")).resolves.toBe("dark");
    expect(getThemeSetting()).toBe("system");
    expect(shell.calls).toEqual([{ command: "store_set", args: { key: "theme", value: "system" } }]);
  });

  it("rejects with the store's error text after the look has changed", async () => {
    installNativeShell().fail("store_set", "受保护设置必须通过专用原生命令修改");
    const { setTheme, getThemeSetting } = await freshThemeModule();
    await expect(setTheme("dark")).rejects.toBe("受保护设置必须通过专用原生命令修改");
    expectApplied("dark");
    expect(getThemeSetting()).toBe("dark");
  });
});

describe("in a plain browser", () => {
  it("starts with the light theme when the address names none", async () => {
    const { initTheme, getThemeSetting } = await freshThemeModule();
    installMatchMedia(true);
    await expect(initTheme()).resolves.toBe("light");
    expect(getThemeSetting()).toBe("light");
    expectApplied("light");
  });

  it.each<[string, Id, string]>([
    ["?theme=dark", "dark", "dark"],
    ["?theme=claude", "claude", "claude"],
    ["?theme=neon", "light", "system"],
  ])("with %s in the address applies %s", async (search, applied, setting) => {
    window.history.replaceState(null, "", `/${search}`);
    const { initTheme, getThemeSetting } = await freshThemeModule();
    await expect(initTheme()).resolves.toBe(applied);
    expect(getThemeSetting()).toBe(setting);
    expectApplied(applied);
  });

  it("keeps a chosen theme in the page's own settings", async () => {
    const { setTheme } = await freshThemeModule();
    const { previewSettings } = await import("../native-bridge/preview");
    await expect(setTheme("claude")).resolves.toBe("claude");
    expect(previewSettings.get("theme")).toBe("claude");
    expectApplied("claude");
  });
});
