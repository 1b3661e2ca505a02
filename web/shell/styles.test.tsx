import { readFileSync } from "node:fs";
import path from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import { getTheme, THEME_VARIABLES } from "./theme";

// Reads the style sheet's source with the browser's CSS parser and checks
// the values the pages and the overlay rely on.
//
// The parser does not know Tailwind's own at-rules (@import "tailwindcss",
// @source, @custom-variant, @theme), so they are cut out first; the @theme block is
// checked on its own below.
//
// `cascaded` works out which declaration wins for an element the way the
// browser does for this sheet: unlayered rules beat the components layer,
// which beats the base layer; !important beats both; within the same standing
// the later rule wins. The sheet never relies on selector specificity within
// a layer, so specificity is left out.

const source = readFileSync(path.resolve(__dirname, "styles.css"), "utf8");
const themeBlock = /@theme\s+inline\s*\{([^}]*)\}/.exec(source)?.[1] ?? "";
const plainCss = source
  .replace(/@import\s+"tailwindcss"[^;]*;/, "")
  .replace(/@source[^;]*;/, "")
  .replace(/@custom-variant[^;]*;/, "")
  .replace(/@theme\s+inline\s*\{[^}]*\}/, "");

interface SheetRule {
  readonly selector: string;
  readonly style: CSSStyleDeclaration;
  readonly layer: string | null;
  readonly media: string | null;
  readonly order: number;
}

const rules: SheetRule[] = [];
const keyframes = new Map<string, CSSKeyframesRule>();
const supportsBlocks: Array<{ condition: string; rules: SheetRule[] }> = [];
let nextOrder = 0;

const normalize = (selector: string) =>
  selector.replace(/\s+/g, " ").replace(/\(\s/g, "(").replace(/\s\)/g, ")").trim();

// jsdom does not expose every CSSOM class as a global, so rules are told apart by their class name.
const kindOf = (rule: CSSRule) => rule.constructor.name;

function collect(list: CSSRuleList, layer: string | null, media: string | null, into: SheetRule[]): void {
  for (const rule of Array.from(list)) {
    switch (kindOf(rule)) {
      case "CSSStyleRule": {
        const style = rule as CSSStyleRule;
        into.push({ selector: normalize(style.selectorText), style: style.style, layer, media, order: nextOrder++ });
        break;
      }
      case "CSSLayerBlockRule": {
        const block = rule as CSSLayerBlockRule & { layerName?: string };
        collect(block.cssRules, block.name || block.layerName || "", media, into);
        break;
      }
      case "CSSMediaRule": {
        const block = rule as CSSMediaRule;
        collect(block.cssRules, layer, block.media.mediaText, into);
        break;
      }
      case "CSSSupportsRule": {
        const block = rule as CSSSupportsRule;
        const inner: SheetRule[] = [];
        collect(block.cssRules, layer, media, inner);
        supportsBlocks.push({ condition: block.conditionText, rules: inner });
        break;
      }
      case "CSSKeyframesRule": {
        const block = rule as CSSKeyframesRule;
        keyframes.set(block.name, block);
        break;
      }
      default:
        throw new Error(`unexpected rule ${kindOf(rule)}: ${rule.cssText.slice(0, 80)}`);
    }
  }
}

beforeAll(() => {
  const style = document.createElement("style");
  style.textContent = plainCss;
  document.head.append(style);
  const sheet = style.sheet;
  if (!sheet) throw new Error("the style sheet did not parse");
  collect(sheet.cssRules, null, null, rules);
  style.remove();
});

/** The one rule with exactly this selector in this layer and media block. */
function ruleFor(selector: string, layer: string | null, media: string | null = null): CSSStyleDeclaration {
  const found = rules.filter((r) => r.selector === normalize(selector) && r.layer === layer && r.media === media);
  if (found.length !== 1)
    throw new Error(`expected one rule "${selector}" (layer ${layer}, media ${media}), found ${found.length}`);
  return found[0]!.style;
}

const LAYER_RANK: Record<string, number> = { base: 1, components: 2 };

/** The winning value of `property` for `element` with the given media conditions true. */
function cascaded(element: Element, property: string, activeMedia: readonly string[] = []): string {
  let best: { rank: number; order: number; value: string } | null = null;
  for (const rule of rules) {
    if (rule.media !== null && !activeMedia.includes(rule.media)) continue;
    const value = rule.style.getPropertyValue(property);
    if (value === "") continue;
    let matches: boolean;
    try {
      matches = element.matches(rule.selector);
    } catch {
      matches = false; // pseudo-element selectors never match an element
    }
    if (!matches) continue;
    const rank =
      (rule.layer === null ? 3 : LAYER_RANK[rule.layer]!) +
      (rule.style.getPropertyPriority(property) === "important" ? 10 : 0);
    if (!best || rank > best.rank || (rank === best.rank && rule.order > best.order))
      best = { rank, order: rule.order, value };
  }
  return best?.value ?? "";
}

/** A small page: the root element with `rootClasses`, and `markup` in the body. */
function page(rootClasses: string, markup: string): Document {
  const doc = document.implementation.createHTMLDocument("");
  doc.documentElement.className = rootClasses;
  doc.body.innerHTML = markup;
  return doc;
}
const first = (doc: Document, selector: string) => {
  const element = doc.querySelector(selector);
  if (!element) throw new Error(`no ${selector}`);
  return element;
};

describe("style sheet variables", () => {
  it.each<[string, string, string]>([
    ["--murla-window-glass", "rgba(248, 250, 252, .34)", "rgba(18, 21, 24, .36)"],
    ["--murla-sidebar-glass", "rgba(248, 250, 252, .3)", "rgba(20, 23, 26, .3)"],
    ["--murla-content-glass", "rgba(255, 255, 255, .12)", "rgba(14, 17, 20, .18)"],
    ["--murla-panel-glass", "rgba(255, 255, 255, .32)", "rgba(35, 39, 43, .3)"],
    ["--murla-control-glass", "rgba(255, 255, 255, .24)", "rgba(255, 255, 255, .07)"],
    ["--murla-control-hover", "rgba(255, 255, 255, .34)", "rgba(255, 255, 255, .12)"],
    ["--murla-glass-border", "rgba(15, 23, 42, .14)", "rgba(255, 255, 255, .13)"],
    ["--murla-glass-border-strong", "rgba(15, 23, 42, .2)", "rgba(255, 255, 255, .2)"],
    ["--murla-glass-highlight", "rgba(255, 255, 255, .34)", "rgba(255, 255, 255, .1)"],
    ["--murla-glass-shadow", "rgba(15, 23, 42, .18)", "rgba(0, 0, 0, .48)"],
    ["--murla-divider", "rgba(15, 23, 42, .12)", "rgba(255, 255, 255, .12)"],
  ])("%s is %s, and %s with the class dark", (name, light, dark) => {
    expect(ruleFor(":root", "base").getPropertyValue(name)).toBe(light);
    expect(ruleFor(".dark", "base").getPropertyValue(name)).toBe(dark);
    expect(cascaded(page("", "").documentElement, name)).toBe(light);
    expect(cascaded(page("dark", "").documentElement, name)).toBe(dark);
  });

  it.each<[string, string]>([
    ["--overlay-bg", "#0b0b0c"],
    ["--overlay-text", "#ffffff"],
    ["--overlay-text-muted", "#999999"],
    ["--overlay-text-dim", "#666666"],
    ["--overlay-border", "rgba(255, 255, 255, .1)"],
    ["--overlay-surface", "rgba(255, 255, 255, .03)"],
  ])("%s is %s in both looks", (name, value) => {
    expect(ruleFor(":root", "base").getPropertyValue(name)).toBe(value);
    expect(ruleFor(".dark", "base").getPropertyValue(name)).toBe("");
    expect(cascaded(page("dark", "").documentElement, name)).toBe(value);
  });

  it("carries the light theme's values as defaults, with the two red tones at 0 84% 60%", () => {
    const root = ruleFor(":root", "base");
    const exceptions: Record<string, string> = {
      "--destructive": "0 84% 60%",
      "--titlebar-close-hover-bg": "0 84% 60%",
    };
    const light = getTheme("light").vars;
    for (const name of THEME_VARIABLES) {
      expect(root.getPropertyValue(name), name).toBe(exceptions[name] ?? light[name]);
    }
    expect(Object.keys(exceptions).map((name) => light[name as keyof typeof light])).toEqual([
      "0 84.2% 60.2%",
      "0 84.2% 60.2%",
    ]);
  });

  it.each<[string, string]>([
    ["--murla-radius-window", "28px"],
    ["--murla-radius-panel", "22px"],
    ["--murla-radius-control", "16px"],
    ["--murla-radius-list", "20px"],
    ["--murla-titlebar-safe-top", "30px"],
  ])("the window stage defines %s as %s", (name, value) => {
    expect(ruleFor(".murla-window-stage", "components").getPropertyValue(name)).toBe(value);
  });

  it("binds each utility colour to its theme variable and the radii to --radius", () => {
    const declared = Object.fromEntries(
      [...themeBlock.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)].map((m) => [m[1]!, m[2]!.trim()]),
    );
    const colours = [
      "background",
      "foreground",
      "card",
      "card-foreground",
      "primary",
      "primary-foreground",
      "secondary",
      "secondary-foreground",
      "muted",
      "muted-foreground",
      "accent",
      "accent-foreground",
      "destructive",
      "destructive-foreground",
      "border",
      "input",
      "ring",
      "success",
      "warning",
      "info",
      "input-bg",
      "input-border",
      "input-focus-border",
      "input-focus-ring",
    ];
    const expected: Record<string, string> = Object.fromEntries(
      colours.map((c) => [`--color-${c}`, `hsl(var(--${c}))`]),
    );
    expected["--radius-lg"] = "var(--radius)";
    expected["--radius-md"] = "calc(var(--radius) - 2px)";
    expected["--radius-sm"] = "calc(var(--radius) - 4px)";
    expect(declared).toEqual(expected);
  });

  it("names only the program's own classes and variables, apart from the agreed exceptions", () => {
    const utilities =
      /^(rounded(-\w+)?|bg-[\w-]+|group|dark|browser-preview|reduce-transparency|custom-scrollbar|is-[\w-]+)$/;
    const classes = new Set(rules.flatMap((r) => [...r.selector.matchAll(/\.([\w-]+)/g)].map((m) => m[1]!)));
    expect([...classes].filter((c) => !c.startsWith("murla-") && !utilities.test(c))).toEqual([]);
    const themeNames = new Set<string>(THEME_VARIABLES);
    const defined = new Set(rules.flatMap((r) => Array.from(r.style).filter((p) => p.startsWith("--"))));
    expect(
      [...defined].filter((v) => !v.startsWith("--murla-") && !v.startsWith("--overlay-") && !themeNames.has(v)),
    ).toEqual([]);
  });
});

describe("glass surfaces and the frame", () => {
  it.each<[string, string, string]>([
    ["murla-glass-panel", "var(--murla-panel-glass)", "blur(36px) saturate(1.9)"],
    ["murla-glass-section", "var(--murla-control-glass)", "blur(26px) saturate(1.7)"],
    ["murla-glass-toolbar", "var(--murla-control-glass)", "blur(30px) saturate(1.8)"],
    ["murla-glass-metric-tile", "var(--murla-panel-glass)", "blur(30px) saturate(1.85)"],
    ["murla-glass-table", "var(--murla-control-glass)", "blur(30px) saturate(1.8)"],
  ])("%s is glass, and opaque in the card colour with reduce-transparency", (cls, glass, blur) => {
    const normal = first(page("", `<div class="${cls}"></div>`), `.${cls}`);
    expect(cascaded(normal, "background")).toBe(glass);
    expect(cascaded(normal, "backdrop-filter")).toBe(blur);
    expect(cascaded(normal, "-webkit-backdrop-filter")).toBe(blur);

    const reduced = first(page("reduce-transparency", `<div class="${cls}"></div>`), `.${cls}`);
    expect(cascaded(reduced, "background")).toBe("hsl(var(--card))");
    expect(cascaded(reduced, "backdrop-filter")).toBe("none");
    expect(cascaded(reduced, "-webkit-backdrop-filter")).toBe("none");
    // The system's preference alone leaves the primitives' glass alone.
    expect(cascaded(normal, "backdrop-filter", ["(prefers-reduced-transparency: reduce)"])).toBe(blur);
  });

  it.each([
    "murla-mac-root",
    "murla-vibrant-sidebar",
    "murla-vibrant-content",
    "murla-onboarding-root",
    "murla-onboarding-loading",
  ])("%s loses its blur and takes the background colour with reduced transparency", (cls) => {
    const byClass = first(
      page("reduce-transparency", `<div class="murla-window-stage"><div class="${cls}"></div></div>`),
      `.${cls}`,
    );
    const bySystem = first(page("", `<div class="murla-window-stage"><div class="${cls}"></div></div>`), `.${cls}`);
    for (const [element, media] of [
      [byClass, []],
      [bySystem, ["(prefers-reduced-transparency: reduce)"]],
    ] as const) {
      expect(cascaded(element, "background", media)).toBe("hsl(var(--background))");
      expect(cascaded(element, "backdrop-filter", media)).toBe("none");
    }
    expect(cascaded(bySystem, "backdrop-filter")).toMatch(/^blur\(/);
  });

  it("makes the stage itself opaque only with the class", () => {
    const reduced = first(page("reduce-transparency", `<div class="murla-window-stage"></div>`), "div");
    expect(cascaded(reduced, "background")).toBe("hsl(var(--background))");
    const system = first(page("", `<div class="murla-window-stage"></div>`), "div");
    expect(cascaded(system, "background", ["(prefers-reduced-transparency: reduce)"])).toBe("transparent");
  });

  it("gives a narrow window a 208 pixel sidebar and 20 pixel content padding, over the utilities", () => {
    const narrow = ["(max-width: 900px)"];
    const doc = page(
      "",
      `<aside class="murla-vibrant-sidebar"></aside><div class="murla-titlebar-safe-content"></div>`,
    );
    expect(cascaded(first(doc, "aside"), "width", narrow)).toBe("208px");
    expect(cascaded(first(doc, "aside"), "width")).toBe("");
    expect(cascaded(first(doc, "div"), "padding-left", narrow)).toBe("20px");
    expect(cascaded(first(doc, "div"), "padding-right", narrow)).toBe("20px");
    // Unlayered, so the frame's own width and padding utilities do not win.
    expect(rules.filter((r) => r.media === narrow[0]).map((r) => r.layer)).toEqual([null, null]);
    expect(cascaded(first(doc, "div"), "padding-top")).toBe("calc(var(--murla-titlebar-safe-top, 30px) + 10px)");
  });

  it("keeps the skip link above the window until it has the focus, then slides it to 12 pixels", () => {
    const link = ruleFor(".murla-skip-link", "components");
    expect([link.getPropertyValue("position"), link.getPropertyValue("top"), link.getPropertyValue("left")]).toEqual([
      "fixed",
      "-64px",
      "16px",
    ]);
    expect(link.getPropertyValue("z-index")).toBe("1000");
    expect(link.getPropertyValue("transition")).toBe("top 120ms ease");
    expect(ruleFor(".murla-skip-link:focus", "components").getPropertyValue("top")).toBe("12px");
  });

  it("paints the plain-browser page opaque", () => {
    const doc = page(
      "browser-preview",
      `<div id="root"><div class="murla-mac-root"><aside class="murla-vibrant-sidebar"></aside><main class="murla-vibrant-content"></main></div></div>`,
    );
    expect(cascaded(doc.documentElement, "background")).toBe("hsl(var(--background))");
    expect(cascaded(doc.body, "background")).toBe("hsl(var(--background))");
    expect(cascaded(first(doc, "#root"), "background")).toBe("hsl(var(--background))");
    expect(cascaded(first(doc, ".murla-mac-root"), "background")).toBe("hsl(var(--background))");
    expect(cascaded(first(doc, "aside"), "background")).toBe("hsl(var(--background) / .94)");
    expect(cascaded(first(doc, "main"), "background")).toBe("hsl(var(--background) / .92)");
    expect(cascaded(page("", `<div id="root"></div>`).body, "background")).toBe("transparent");
  });

  it("uses the system colours in forced-colours mode", () => {
    const forced = ["(forced-colors: active)"];
    for (const cls of ["murla-glass-panel", "murla-mac-root", "murla-key-choice", "murla-trigger-test"]) {
      const element = first(page("", `<div class="${cls}"></div>`), "div");
      expect([
        cascaded(element, "background", forced),
        cascaded(element, "color", forced),
        cascaded(element, "backdrop-filter", forced),
      ]).toEqual(["Canvas", "CanvasText", "none"]);
    }
    expect(ruleFor(":focus-visible", null, forced[0]).getPropertyValue("outline")).toBe("2px solid Highlight");
    expect(ruleFor(":focus-visible", "base").getPropertyValue("outline")).toBe("2px solid hsl(var(--ring))");
  });

  it("rounds the utility radii up inside the window body", () => {
    const doc = page(
      "",
      `<div class="murla-mac-root"><div class="rounded-md"></div><div class="rounded-lg"></div><div class="rounded-xl"></div><div class="rounded-2xl"></div><button class="rounded-md"></button><button class="rounded-full"></button><select></select></div><div class="rounded-md" id="outside"></div>`,
    );
    const radius = (selector: string) => cascaded(first(doc, selector), "border-radius");
    expect([radius("div.rounded-md"), radius(".rounded-lg"), radius(".rounded-xl"), radius(".rounded-2xl")]).toEqual([
      "12px",
      "16px",
      "20px",
      "24px",
    ]);
    expect(radius("button.rounded-md")).toBe("14px");
    expect(cascaded(first(doc, "button.rounded-md"), "min-height")).toBe("28px");
    expect(radius("button.rounded-full")).toBe("");
    expect(radius("select")).toBe("var(--murla-radius-control, 16px)");
    expect(radius("#outside")).toBe("");
  });

  it("draws opaque utility surfaces inside the window body as control glass", () => {
    const doc = page(
      "",
      `<div class="murla-mac-root"><div class="p-2 bg-muted/50"></div><div class="bg-card"></div><div class="bg-primary"></div></div><div class="bg-card" id="outside"></div>`,
    );
    expect(cascaded(first(doc, ".bg-muted\\/50"), "background")).toBe("var(--murla-control-glass)");
    expect(cascaded(first(doc, ".murla-mac-root .bg-card"), "backdrop-filter")).toBe("blur(24px) saturate(1.65)");
    expect(cascaded(first(doc, ".bg-primary"), "background")).toBe("");
    expect(cascaded(first(doc, "#outside"), "background")).toBe("");
  });
});

describe("overlay caption styles", () => {
  it.each<[string, Record<string, string>]>([
    [
      ".murla-overlay-panel",
      {
        isolation: "isolate",
        overflow: "hidden",
        "box-shadow": "0 10px 20px -8px #000000b8, 0 2px 8px -5px #00000080, inset 0 1px 0 #ffffff14",
      },
    ],
    [
      ".murla-live-caption",
      { "transform-origin": "bottom center", animation: "caption-reveal .18s cubic-bezier(.16, 1, .3, 1) both" },
    ],
    [".murla-caption-header", { "padding-bottom": "6px", "border-bottom": "1px solid rgba(255, 255, 255, .055)" }],
    [
      ".murla-caption-status",
      { color: "var(--overlay-text-muted)", "font-size": "12px", "line-height": "16px", "font-weight": "500" },
    ],
    [".murla-caption-status.is-warning", { color: "#fcd34d" }],
    [
      ".murla-caption-viewport",
      { height: "var(--murla-caption-height, 72px)", overflow: "hidden", contain: "layout paint" },
    ],
    [
      ".murla-caption-viewport.is-overflowing",
      { "mask-image": "linear-gradient(to bottom, transparent 0, #000 12px)" },
    ],
    [
      ".murla-caption-track",
      {
        "min-height": "100%",
        "justify-content": "flex-start",
        transform: "translateY(calc(-1 * var(--murla-caption-offset, 0px)))",
        transition: "transform .18s cubic-bezier(.16, 1, .3, 1)",
      },
    ],
    [
      ".murla-caption-copy",
      {
        width: "100%",
        color: "var(--overlay-text)",
        "font-family": '-apple-system, BlinkMacSystemFont, "SF Pro Text", "PingFang SC", "Helvetica Neue", sans-serif',
        "font-size": "16px",
        "line-height": "24px",
        "font-weight": "450",
        "overflow-wrap": "anywhere",
        "text-align": "left",
        transition: "color .16s ease, opacity .16s ease",
      },
    ],
    [".murla-caption-copy.is-dimmed", { opacity: ".72" }],
    [".murla-caption-copy.is-error", { color: "#fecaca" }],
    [
      ".murla-caption-copy.is-live::after",
      {
        content: '""',
        width: "1.5px",
        height: ".95em",
        "margin-left": "3px",
        "border-radius": "9999px",
        background: "currentColor",
        opacity: ".62",
        animation: "caption-caret .9s infinite",
      },
    ],
  ])("%s", (selector, declarations) => {
    const style = ruleFor(selector, "components");
    for (const [property, value] of Object.entries(declarations))
      expect(style.getPropertyValue(property), property).toBe(value);
  });

  it("shows the caption without its reveal, smooth scrolling or blinking caret under reduced motion", () => {
    const reduced = "(prefers-reduced-motion: reduce)";
    const caption = first(
      page("", `<div class="murla-live-caption"><div class="murla-caption-track"></div></div>`),
      ".murla-live-caption",
    );
    expect(cascaded(caption, "animation")).toBe("caption-reveal .18s cubic-bezier(.16, 1, .3, 1) both");
    expect(cascaded(caption, "animation", [reduced])).toBe("none");
    expect(cascaded(first(caption.ownerDocument, ".murla-caption-track"), "transition", [reduced])).toBe("none");
    const caret = ruleFor(".murla-caption-copy.is-live::after", null, reduced);
    expect([caret.getPropertyValue("animation"), caret.getPropertyPriority("animation")]).toEqual([
      "none",
      "important",
    ]);

    const everything = ruleFor("*, ::before, ::after", null, reduced);
    expect(
      ["animation-duration", "animation-iteration-count", "transition-duration"].map((p) => [
        everything.getPropertyValue(p),
        everything.getPropertyPriority(p),
      ]),
    ).toEqual([
      [".01ms", "important"],
      ["1", "important"],
      [".01ms", "important"],
    ]);
  });
});

describe("named animations", () => {
  const frames = (name: string) => {
    const rule = keyframes.get(name);
    if (!rule) throw new Error(`no @keyframes ${name}`);
    return Object.fromEntries(
      Array.from(rule.cssRules, (frame) => {
        const step = frame as CSSKeyframeRule;
        return [
          step.keyText.replace(/\s+/g, ""),
          Object.fromEntries(Array.from(step.style, (p) => [p, step.style.getPropertyValue(p)])),
        ];
      }),
    );
  };

  it.each<[string, Record<string, Record<string, string>>]>([
    [
      "dot-pulse",
      { "0%,100%": { opacity: ".2", transform: "scale(1)" }, "50%": { opacity: ".8", transform: "scale(1.8)" } },
    ],
    ["pulse-slide", { "0%,100%": { transform: "translateX(-100%)" }, "50%": { transform: "translateX(200%)" } }],
    ["progress-slide", { "0%,100%": { transform: "translateX(-100%)" }, "50%": { transform: "translateX(250%)" } }],
    [
      "progress-fill",
      {
        from: { "transform-origin": "left center", transform: "scaleX(0)" },
        to: { "transform-origin": "left center", transform: "scaleX(1)" },
      },
    ],
    [
      "fade-in",
      { from: { opacity: "0", transform: "translateY(6px)" }, to: { opacity: "1", transform: "translateY(0)" } },
    ],
    ["fade-in-scale", { from: { opacity: "0", transform: "scale(.96)" }, to: { opacity: "1", transform: "scale(1)" } }],
    ["expand", { from: { "grid-template-rows": "0fr" }, to: { "grid-template-rows": "1fr" } }],
    ["collapse", { from: { "grid-template-rows": "1fr" }, to: { "grid-template-rows": "0fr" } }],
    [
      "caption-reveal",
      {
        from: { opacity: "0", transform: "translateY(4px) scale(.985)" },
        to: { opacity: "1", transform: "translateY(0) scale(1)" },
      },
    ],
    ["caption-caret", { "0%,45%": { opacity: ".68" }, "55%,100%": { opacity: ".16" } }],
  ])("%s", (name, expected) => {
    expect(frames(name)).toEqual(expected);
  });
});

describe("first-run and scrollbar classes", () => {
  it("marks a selected key choice and a completed test dot", () => {
    expect(ruleFor(".murla-key-choice.is-selected", "components").getPropertyValue("border-color")).toBe(
      "hsl(var(--primary) / .62)",
    );
    expect(ruleFor(".murla-key-choice.is-selected", "components").getPropertyValue("background")).toBe(
      "hsl(var(--primary) / .14)",
    );
    expect(ruleFor(".murla-key-choice:disabled", "components").getPropertyValue("opacity")).toBe(".62");
    expect(ruleFor(".murla-test-dot.is-complete", "components").getPropertyValue("box-shadow")).toBe(
      "0 0 0 3px hsl(var(--success) / .12)",
    );
  });

  it("keeps the disabled finish button at full opacity over the button's own look", () => {
    const complete = ruleFor(".murla-onboarding-complete:disabled", null);
    expect(complete.getPropertyValue("opacity")).toBe("1");
    expect(complete.getPropertyValue("background")).toBe("hsl(var(--muted))");
  });

  it("compacts the enrollment screen only in low windows", () => {
    const low = "(max-height: 700px)";
    expect(ruleFor(".murla-team-enrollment-panel", null, low).getPropertyValue("padding")).toBe("18px 22px");
    expect(ruleFor(".murla-team-enrollment-form input", null, low).getPropertyValue("height")).toBe("40px");
    expect(rules.filter((r) => r.selector.includes("murla-team-enrollment")).every((r) => r.media === low)).toBe(true);
  });

  it("draws thin scrollbars, with the standard properties where the engine lacks the pseudo-elements", () => {
    expect(ruleFor(".custom-scrollbar::-webkit-scrollbar", "components").getPropertyValue("width")).toBe("6px");
    expect(ruleFor(".custom-scrollbar::-webkit-scrollbar-thumb", "components").getPropertyValue("background")).toBe(
      "hsl(var(--muted-foreground) / .3)",
    );
    expect(
      ruleFor(".custom-scrollbar::-webkit-scrollbar-thumb:hover", "components").getPropertyValue("background"),
    ).toBe("hsl(var(--muted-foreground) / .5)");
    const fallback = supportsBlocks.find((b) => b.condition === "not selector(::-webkit-scrollbar)");
    const thin = fallback?.rules.find((r) => r.selector === ".custom-scrollbar");
    expect(thin?.style.getPropertyValue("scrollbar-width")).toBe("thin");
    expect(thin?.style.getPropertyValue("scrollbar-color")).toBe("hsl(var(--muted-foreground) / .3) transparent");
  });
});
