import { act, createRef, type ReactElement } from "react";
import { render, unmountRendered } from "../../test/support/render";
import { describe, expect, it, vi } from "vitest";
import { Select } from ".";

const optionsOf = (select: HTMLSelectElement) => [...select.options].map((o) => [o.value, o.textContent, o.disabled]);
const classesOf = (element: Element | null) => (element?.getAttribute("class") ?? "").split(/\s+/).filter(Boolean);

const MICS = [
  { value: "default", label: "系统默认" },
  { value: "usb", label: "USB 麦克风" },
];

describe("Select options", () => {
  it.each<[string, ReactElement, Array<[string, string, boolean]>]>([
    [
      "an empty value and no empty option: the disabled placeholder first",
      <Select value="" onChange={() => {}} options={MICS} />,
      [
        ["", "请选择", true],
        ["default", "系统默认", false],
        ["usb", "USB 麦克风", false],
      ],
    ],
    [
      "a chosen value: no placeholder",
      <Select value="usb" onChange={() => {}} options={MICS} />,
      [
        ["default", "系统默认", false],
        ["usb", "USB 麦克风", false],
      ],
    ],
    [
      "an option with the empty value: no placeholder",
      <Select value="" onChange={() => {}} options={[{ value: "", label: "系统默认" }, ...MICS.slice(1)]} />,
      [
        ["", "系统默认", false],
        ["usb", "USB 麦克风", false],
      ],
    ],
    [
      "a placeholder of its own",
      <Select value="" onChange={() => {}} options={MICS} placeholder="选择麦克风" />,
      [
        ["", "选择麦克风", true],
        ["default", "系统默认", false],
        ["usb", "USB 麦克风", false],
      ],
    ],
    [
      "option children, one without a value, other children skipped",
      <Select value="15" onChange={() => {}}>
        <option value="7">7 天</option>
        <option value={15}>{15} 天</option>
        <option>未设置</option>
        <span>not an option</span>
        text
      </Select>,
      [
        ["7", "7 天", false],
        ["15", "15 天", false],
        ["", "未设置", false],
      ],
    ],
    [
      "the options property over the children",
      <Select value="usb" onChange={() => {}} options={MICS}>
        <option value="ignored">ignored</option>
      </Select>,
      [
        ["default", "系统默认", false],
        ["usb", "USB 麦克风", false],
      ],
    ],
  ])("%s", (_case, element, expected) => {
    const select = render(element).querySelector("select")!;
    expect(optionsOf(select)).toEqual(expected);
  });

  it("shows the current value, or the placeholder while it is empty", () => {
    expect(render(<Select value="usb" onChange={() => {}} options={MICS} />).querySelector("select")!.value).toBe(
      "usb",
    );
    unmountRendered();
    expect(render(<Select value="" onChange={() => {}} options={MICS} />).querySelector("select")!.selectedIndex).toBe(
      0,
    );
  });
});

describe("Select behaviour", () => {
  it("calls onChange with the chosen option's value", () => {
    const onChange = vi.fn();
    const select = render(
      <Select value="default" onChange={onChange} options={MICS} ariaLabel="选择麦克风" />,
    ).querySelector("select")!;
    act(() => {
      select.value = "usb";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(onChange).toHaveBeenCalledWith("usb");
    expect(select.getAttribute("aria-label")).toBe("选择麦克风");
  });

  it("forwards its reference and other properties to the select and keeps the caller's classes on the box", () => {
    const ref = createRef<HTMLSelectElement>();
    const box = render(
      <Select ref={ref} id="mic" name="mic" value="" onChange={() => {}} options={MICS} className="w-48" disabled />,
    ).firstElementChild!;
    const select = box.querySelector("select")!;
    expect(ref.current).toBe(select);
    expect([select.id, select.name, select.disabled]).toEqual(["mic", "mic", true]);
    expect(classesOf(box)).toEqual(["relative", "w-48"]);
  });

  it("looks like a field, with the chevron at the right ignoring the pointer", () => {
    const box = render(<Select value="" onChange={() => {}} options={MICS} />).firstElementChild!;
    expect(classesOf(box.querySelector("select"))).toEqual([
      "h-9",
      "w-full",
      "appearance-none",
      "rounded-[16px]",
      "border",
      "border-input-border",
      "bg-input-bg",
      "py-1",
      "pl-3",
      "pr-9",
      "text-sm",
      "text-foreground",
      "transition-colors",
      "hover:border-muted-foreground/40",
      "focus:border-input-focus-border",
      "focus:outline-none",
      "focus:ring-2",
      "focus:ring-input-focus-ring/20",
      "disabled:cursor-not-allowed",
      "disabled:opacity-50",
    ]);
    const chevron = box.querySelector("svg")!;
    expect(chevron.getAttribute("aria-hidden")).toBe("true");
    expect(classesOf(chevron)).toEqual(
      expect.arrayContaining([
        "pointer-events-none",
        "absolute",
        "right-3",
        "top-1/2",
        "size-4",
        "-translate-y-1/2",
        "text-muted-foreground",
      ]),
    );
  });
});
