import { act, createRef, type ReactElement } from "react";
import { render } from "../../test/support/render";
import { describe, expect, it, vi } from "vitest";
import {
  Button,
  Card,
  CardContent,
  CardHeader,
  CardTitle,
  GlassPanel,
  GlassTable,
  GlassToolbar,
  MetricTile,
  PageHeader,
  Switch,
  type ButtonSize,
  type ButtonVariant,
} from ".";

const classesOf = (element: Element | null | undefined) =>
  (element?.getAttribute("class") ?? "").split(/\s+/).filter(Boolean);

describe("glass surfaces", () => {
  it.each<[string, (className?: string) => ReactElement, string, string, string]>([
    ["GlassPanel", (c) => <GlassPanel className={c}>inside</GlassPanel>, "SECTION", "panel", "murla-glass-panel"],
    ["GlassToolbar", (c) => <GlassToolbar className={c}>inside</GlassToolbar>, "DIV", "toolbar", "murla-glass-toolbar"],
    ["GlassTable", (c) => <GlassTable className={c}>inside</GlassTable>, "DIV", "table", "murla-glass-table"],
    [
      "MetricTile",
      (c) => (
        <MetricTile className={c} label="l" value="v">
          inside
        </MetricTile>
      ),
      "DIV",
      "metric-tile",
      "murla-glass-metric-tile",
    ],
    ["Card", (c) => <Card className={c}>inside</Card>, "DIV", "legacy-card", "murla-glass-panel"],
  ])("%s renders a %s marked %j with the class %s and the caller's classes", (_name, make, tag, mark, cls) => {
    const surface = render(make("mt-4 border-amber-400")).firstElementChild!;
    expect(surface.tagName).toBe(tag);
    expect(surface.getAttribute("data-murla-glass")).toBe(mark);
    expect(classesOf(surface)).toEqual(expect.arrayContaining([cls, "mt-4", "border-amber-400"]));
    expect(surface.textContent).toContain("inside");
  });

  it("gives the card its text colour and 200 ms colour transitions, and forwards properties", () => {
    const ref = createRef<HTMLDivElement>();
    const card = render(<Card ref={ref} id="summary" aria-label="摘要" />).firstElementChild!;
    expect(classesOf(card)).toEqual(["murla-glass-panel", "text-card-foreground", "transition-colors", "duration-200"]);
    expect([card.id, card.getAttribute("aria-label")]).toEqual(["summary", "摘要"]);
    expect(ref.current).toBe(card);
  });
});

describe("MetricTile", () => {
  it("shows the label over the value with its unit, the icon in its box and the footnote", () => {
    const tile = render(
      <MetricTile label="今日字数" value={1280} unit="字" icon={<svg data-testid="icon" />}>
        较昨日 +12%
      </MetricTile>,
    ).firstElementChild!;
    const [top, footnote] = [...tile.children];
    const [text, iconBox] = [...top!.children];
    const [label, valueRow] = [...text!.children];
    expect([label!.textContent, classesOf(label)]).toEqual([
      "今日字数",
      ["text-xs", "font-medium", "text-muted-foreground"],
    ]);
    expect(classesOf(valueRow)).toEqual(["mt-2", "flex", "items-baseline", "gap-1"]);
    const [value, unit] = [...valueRow!.children];
    expect([value!.textContent, classesOf(value)]).toEqual([
      "1280",
      ["text-[30px]", "font-semibold", "tracking-tight"],
    ]);
    expect([unit!.textContent, classesOf(unit)]).toEqual(["字", ["text-sm", "font-normal", "text-muted-foreground"]]);
    expect(classesOf(iconBox)).toEqual(["murla-glass-icon", "shrink-0", "[&_svg]:size-5"]);
    expect(iconBox!.querySelector("svg")).not.toBeNull();
    expect([footnote!.textContent, classesOf(footnote)]).toEqual([
      "较昨日 +12%",
      ["mt-3", "text-xs", "text-muted-foreground"],
    ]);
  });

  it("leaves out the unit, icon box and footnote when they are not given", () => {
    const tile = render(<MetricTile label="会话" value={0} />).firstElementChild!;
    expect(tile.children).toHaveLength(1);
    expect(tile.querySelector(".murla-glass-icon")).toBeNull();
    expect(tile.querySelectorAll("span")).toHaveLength(1);
    expect(tile.textContent).toBe("会话0");
  });
});

describe("PageHeader", () => {
  it("draws the eyebrow, the level-one title and the description, with the action at the right", () => {
    const header = render(
      <PageHeader
        eyebrow="偏好设置"
        title="设置"
        description="集中管理输入、外观、统计和诊断。"
        action={<button>导出</button>}
      >
        <span>ignored</span>
      </PageHeader>,
    ).firstElementChild!;
    expect(header.tagName).toBe("HEADER");
    expect(classesOf(header)).toEqual([
      "mb-5",
      "flex",
      "flex-wrap",
      "items-end",
      "justify-between",
      "gap-4",
      "rounded-[22px]",
    ]);
    const [left, right] = [...header.children];
    const [eyebrow, title, description] = [...left!.children];
    expect([eyebrow!.textContent, classesOf(eyebrow)]).toEqual([
      "偏好设置",
      ["mb-1", "text-xs", "font-medium", "uppercase", "text-muted-foreground"],
    ]);
    expect([title!.tagName, title!.textContent, classesOf(title)]).toEqual([
      "H1",
      "设置",
      ["text-[28px]", "font-semibold", "leading-tight"],
    ]);
    expect(classesOf(description)).toEqual(["mt-2", "max-w-[42rem]", "text-sm", "leading-6", "text-muted-foreground"]);
    expect([classesOf(right), right!.textContent]).toEqual([["shrink-0"], "导出"]);
  });

  it.each<[string, ReactElement, string | null]>([
    [
      "children without an action",
      <PageHeader title="历史记录">
        <span>全部</span>
      </PageHeader>,
      "全部",
    ],
    ["neither", <PageHeader title="历史记录" />, null],
  ])("with %s", (_case, element, side) => {
    const header = render(element).firstElementChild!;
    const left = header.children[0]!;
    expect([...left.children].map((c) => c.tagName)).toEqual(["H1"]);
    expect(header.children[1]?.textContent ?? null).toBe(side);
  });

  it("lets the caller's classes override its own", () => {
    const header = render(<PageHeader title="t" className="mb-0 gap-2" />).firstElementChild!;
    expect(classesOf(header)).toEqual([
      "flex",
      "flex-wrap",
      "items-end",
      "justify-between",
      "rounded-[22px]",
      "mb-0",
      "gap-2",
    ]);
  });
});

describe("Button", () => {
  const base = [
    "inline-flex",
    "items-center",
    "justify-center",
    "gap-2",
    "whitespace-nowrap",
    "rounded-md",
    "text-sm",
    "font-medium",
    "transition-colors",
    "focus-visible:outline-none",
    "focus-visible:ring-2",
    "focus-visible:ring-ring",
    "focus-visible:ring-offset-2",
    "focus-visible:ring-offset-background",
    "disabled:pointer-events-none",
    "disabled:opacity-50",
  ];

  it.each<[ButtonVariant | undefined, string[]]>([
    [undefined, ["bg-primary", "text-primary-foreground", "hover:bg-primary/90"]],
    ["default", ["bg-primary", "text-primary-foreground", "hover:bg-primary/90"]],
    ["destructive", ["bg-destructive", "text-destructive-foreground", "hover:bg-destructive/90"]],
    ["outline", ["border", "border-input", "bg-background", "hover:bg-accent", "hover:text-accent-foreground"]],
    ["secondary", ["bg-secondary", "text-secondary-foreground", "hover:bg-secondary/80"]],
    ["ghost", ["hover:bg-accent", "hover:text-accent-foreground"]],
    ["link", ["text-primary", "underline-offset-4", "hover:underline"]],
  ])("variant %j", (variant, classes) => {
    const button = render(<Button variant={variant}>保存</Button>).querySelector("button")!;
    expect(classesOf(button)).toEqual([...base, ...classes, "h-10", "px-4", "py-2"]);
  });

  it.each<[ButtonSize | undefined, string[]]>([
    [undefined, ["h-10", "px-4", "py-2"]],
    ["default", ["h-10", "px-4", "py-2"]],
    ["sm", ["h-9", "px-3"]],
    ["lg", ["h-11", "px-8"]],
    ["icon", ["h-10", "w-10"]],
  ])("size %j", (size, classes) => {
    const button = render(<Button variant="ghost" size={size} />).querySelector("button")!;
    expect(classesOf(button)).toEqual([...base, "hover:bg-accent", "hover:text-accent-foreground", ...classes]);
  });

  it("forwards its properties and reference to the button, and the caller's classes win", () => {
    const ref = createRef<HTMLButtonElement>();
    const onClick = vi.fn();
    const button = render(
      <Button
        ref={ref}
        type="submit"
        aria-label="导出数据"
        title="导出"
        disabled
        className="h-8 px-2"
        onClick={onClick}
      >
        x
      </Button>,
    ).querySelector("button")!;
    expect(ref.current).toBe(button);
    expect([button.type, button.getAttribute("aria-label"), button.title, button.disabled]).toEqual([
      "submit",
      "导出数据",
      "导出",
      true,
    ]);
    expect(classesOf(button)).toContain("h-8");
    expect(classesOf(button)).toContain("px-2");
    expect(classesOf(button)).not.toContain("h-10");
    expect(classesOf(button)).not.toContain("px-4");
  });
});

describe("Switch", () => {
  it.each<["default" | "sm" | undefined, boolean, string[], string[]]>([
    [undefined, false, ["h-6", "w-11", "bg-muted-foreground/45"], ["size-5", "translate-x-0"]],
    [undefined, true, ["h-6", "w-11", "bg-primary"], ["size-5", "translate-x-5"]],
    ["sm", false, ["h-4", "w-7", "bg-muted-foreground/45"], ["size-3", "translate-x-0"]],
    ["sm", true, ["h-4", "w-7", "bg-primary"], ["size-3", "translate-x-3"]],
  ])("size %j, checked %j", (size, checked, track, knob) => {
    const button = render(
      <Switch size={size} checked={checked} onChange={() => {}} ariaLabel="录音就绪提示音" />,
    ).querySelector("button")!;
    expect([
      button.type,
      button.getAttribute("role"),
      button.getAttribute("aria-checked"),
      button.getAttribute("aria-label"),
    ]).toEqual(["button", "switch", String(checked), "录音就绪提示音"]);
    const trackElement = button.querySelector('[data-murla-switch="track"]');
    const knobElement = trackElement?.querySelector('[data-murla-switch="knob"]');
    expect(classesOf(trackElement)).toEqual([
      "relative",
      "inline-flex",
      "shrink-0",
      "rounded-full",
      "transition-colors",
      ...track,
    ]);
    expect(classesOf(knobElement)).toEqual([
      "pointer-events-none",
      "absolute",
      "left-0.5",
      "top-0.5",
      "rounded-full",
      "bg-card",
      "shadow",
      "transition-transform",
      ...knob,
    ]);
  });

  it("calls onChange with the click and leaves flipping the value to the caller", () => {
    const onChange = vi.fn();
    const button = render(<Switch checked={false} onChange={onChange} label="启用" />).querySelector("button")!;
    act(() => button.click());
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onChange.mock.calls[0]![0].type).toBe("click");
    expect(button.getAttribute("aria-checked")).toBe("false");
    const label = button.lastElementChild!;
    expect([label.textContent, classesOf(label)]).toEqual(["启用", ["text-sm"]]);
  });

  it("does not react when disabled and shows the disabled look", () => {
    const onChange = vi.fn();
    const button = render(<Switch checked onChange={onChange} disabled className="ml-auto" />).querySelector("button")!;
    act(() => button.click());
    expect(onChange).not.toHaveBeenCalled();
    expect(button.disabled).toBe(true);
    expect(classesOf(button)).toEqual(
      expect.arrayContaining(["disabled:cursor-not-allowed", "disabled:opacity-50", "ml-auto"]),
    );
    expect(button.querySelectorAll("span")).toHaveLength(2);
  });
});

describe("card parts", () => {
  it.each<[string, ReactElement, string, string[]]>([
    ["CardHeader", <CardHeader id="p">x</CardHeader>, "DIV", ["flex", "flex-col", "gap-1.5", "p-6"]],
    [
      "CardTitle",
      <CardTitle id="p">x</CardTitle>,
      "H3",
      ["text-2xl", "font-semibold", "leading-none", "tracking-tight"],
    ],
    ["CardContent", <CardContent id="p">x</CardContent>, "DIV", ["p-6", "pt-0"]],
  ])("%s", (_name, element, tag, classes) => {
    const part = render(element).firstElementChild!;
    expect([part.tagName, part.id, part.textContent]).toEqual([tag, "p", "x"]);
    expect(classesOf(part)).toEqual(classes);
  });

  it("lets the caller's padding override the content's", () => {
    const part = render(<CardContent className="pt-4 px-3" />).firstElementChild!;
    expect(classesOf(part)).toEqual(["p-6", "pt-4", "px-3"]);
  });
});
