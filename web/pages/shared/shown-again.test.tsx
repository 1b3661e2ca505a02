import { act } from "react";
import { describe, expect, it } from "vitest";
import { render } from "../../test/support/render";
import { useShownAgain } from "./shown-again";

function Count() {
  return <span>{useShownAgain()}</span>;
}

function setVisibility(state: DocumentVisibilityState) {
  Object.defineProperty(document, "visibilityState", { configurable: true, value: state });
  act(() => void document.dispatchEvent(new Event("visibilitychange")));
}

describe("useShownAgain", () => {
  it("counts the window showing the page again and taking the focus, not its hiding", () => {
    const host = render(<Count />);
    setVisibility("hidden");
    expect(host.textContent).toBe("0");
    setVisibility("visible");
    expect(host.textContent).toBe("1");
    act(() => void window.dispatchEvent(new Event("focus")));
    expect(host.textContent).toBe("2");
  });
});
