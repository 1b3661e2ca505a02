import { act, type ReactElement } from "react";
import { render } from "../../test/support/render";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { placeTooltip, Tooltip } from ".";

describe("placeTooltip", () => {
  // Window 1024 wide; label 80 x 24.
  const label = { width: 80, height: 24 };
  it.each<[string, { top: number; bottom: number; left: number; width: number }, { top: number; left: number }]>([
    ["above and centred", { top: 200, bottom: 232, left: 500, width: 40 }, { top: 170, left: 480 }],
    ["below at the very top of the window", { top: 10, bottom: 42, left: 500, width: 40 }, { top: 48, left: 480 }],
    ["above when exactly 4 pixels are left", { top: 34, bottom: 66, left: 500, width: 40 }, { top: 4, left: 480 }],
    ["below when 3 pixels would be left", { top: 33, bottom: 65, left: 500, width: 40 }, { top: 71, left: 480 }],
    ["held 4 pixels from the left edge", { top: 200, bottom: 232, left: 0, width: 20 }, { top: 170, left: 4 }],
    ["held 4 pixels from the right edge", { top: 200, bottom: 232, left: 1000, width: 24 }, { top: 170, left: 940 }],
  ])("%s", (_case, anchor, expected) => {
    expect(placeTooltip(anchor, label, 1024)).toEqual(expected);
  });

  it("keeps the left edge in view for a label wider than the window", () => {
    expect(placeTooltip({ top: 200, bottom: 220, left: 100, width: 20 }, { width: 400, height: 20 }, 300).left).toBe(4);
  });
});

// Boxes the layout would report: the wrapper span (class "anchor") and the label.
const boxes = {
  anchor: { top: 200, left: 500, width: 40, height: 32 },
  label: { width: 80, height: 24 },
};

function rect(top: number, left: number, width: number, height: number): DOMRect {
  return {
    top,
    left,
    width,
    height,
    right: left + width,
    bottom: top + height,
    x: left,
    y: top,
    toJSON: () => ({}),
  } as DOMRect;
}

// Renders the element and answers its anchor.
function renderAnchor(element: ReactElement): HTMLElement {
  return render(element).querySelector<HTMLElement>(".anchor")!;
}

const label = () => document.querySelector<HTMLElement>('[role="tooltip"]');
const pointAt = (x: number, y: number) => ({ bubbles: true, clientX: x, clientY: y });

function enter(anchor: HTMLElement, x = 520, y = 210) {
  act(() => {
    anchor.dispatchEvent(new MouseEvent("mouseover", { ...pointAt(x, y), relatedTarget: document.body }));
  });
}

beforeEach(() => {
  boxes.anchor = { top: 200, left: 500, width: 40, height: 32 };
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    if (this.classList.contains("anchor"))
      return rect(boxes.anchor.top, boxes.anchor.left, boxes.anchor.width, boxes.anchor.height);
    if (this.getAttribute("role") === "tooltip") return rect(0, 0, boxes.label.width, boxes.label.height);
    return rect(0, 0, 0, 0);
  });
});

describe("Tooltip", () => {
  it("shows its label in the page body while the pointer is over the element, above it and centred", () => {
    const anchor = renderAnchor(
      <Tooltip content="导出数据" className="anchor">
        <button>e</button>
      </Tooltip>,
    );
    expect(anchor.tagName).toBe("SPAN");
    expect(label()).toBeNull();

    enter(anchor);
    const shown = label()!;
    expect(shown.textContent).toBe("导出数据");
    expect(shown.parentElement).toBe(document.body);
    expect(anchor.contains(shown)).toBe(false);
    expect([shown.style.top, shown.style.left]).toEqual(["170px", "480px"]);
    expect(shown.className.split(" ")).toEqual(
      expect.arrayContaining([
        "pointer-events-none",
        "fixed",
        "z-[9999]",
        "bg-foreground",
        "text-background",
        "text-xs",
        "px-[10px]",
        "py-[6px]",
        "rounded-md",
        "shadow-lg",
      ]),
    );
  });

  it("opens below an element at the very top of the window", () => {
    boxes.anchor = { top: 2, left: 500, width: 40, height: 28 };
    const anchor = renderAnchor(
      <Tooltip content="复制" className="anchor">
        c
      </Tooltip>,
    );
    enter(anchor, 510, 10);
    expect(label()!.style.top).toBe("36px");
  });

  it.each([
    ["leaves", new MouseEvent("mouseout", { bubbles: true, relatedTarget: document.body })],
    ["presses", new MouseEvent("mousedown", { bubbles: true })],
  ])("hides when the pointer %s the element", (_case, event) => {
    const anchor = renderAnchor(
      <Tooltip content="删除" className="anchor">
        d
      </Tooltip>,
    );
    enter(anchor);
    expect(label()).not.toBeNull();
    act(() => {
      anchor.dispatchEvent(event);
    });
    expect(label()).toBeNull();
  });

  it("shows nothing for empty content", () => {
    const anchor = renderAnchor(
      <Tooltip content="" className="anchor">
        x
      </Tooltip>,
    );
    enter(anchor);
    expect(label()).toBeNull();
  });

  it("stays shown while forceVisible is set, whatever the pointer does", () => {
    vi.useFakeTimers();
    const anchor = renderAnchor(
      <Tooltip content="已复制" className="anchor" forceVisible>
        x
      </Tooltip>,
    );
    expect(label()?.textContent).toBe("已复制");
    enter(anchor);
    act(() => {
      anchor.dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: document.body }));
      document.dispatchEvent(new MouseEvent("mousemove", pointAt(5, 5)));
      vi.advanceTimersByTime(1500);
    });
    expect(label()).not.toBeNull();
  });

  it("checks every 500 ms that the pointer is still over the element", () => {
    vi.useFakeTimers();
    const anchor = renderAnchor(
      <Tooltip content="收藏" className="anchor">
        x
      </Tooltip>,
    );
    expect(vi.getTimerCount()).toBe(0);
    enter(anchor);
    expect(vi.getTimerCount()).toBe(1);

    // Still over it (the element's box is 500..540 x 200..232).
    act(() => {
      document.dispatchEvent(new MouseEvent("mousemove", pointAt(535, 230)));
      vi.advanceTimersByTime(1000);
    });
    expect(label()).not.toBeNull();

    // The element moved away under a pointer that stood still: no leave event came.
    boxes.anchor = { top: 400, left: 500, width: 40, height: 32 };
    act(() => {
      vi.advanceTimersByTime(499);
    });
    expect(label()).not.toBeNull();
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(label()).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("measures again at each showing", () => {
    const anchor = renderAnchor(
      <Tooltip content="编辑" className="anchor">
        x
      </Tooltip>,
    );
    enter(anchor);
    expect(label()!.style.left).toBe("480px");
    act(() => {
      anchor.dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: document.body }));
    });
    boxes.anchor = { top: 200, left: 1000, width: 24, height: 32 };
    enter(anchor, 1010, 210);
    expect(label()!.style.left).toBe("940px");
  });
});
