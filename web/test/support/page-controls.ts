// Finding and driving a rendered page's controls the way a user does.

import { act } from "react";

export function button(host: ParentNode, text: string): HTMLButtonElement {
  const found = Array.from(host.querySelectorAll("button")).find(
    (b) => b.textContent?.trim() === text || b.getAttribute("aria-label") === text,
  );
  if (!found) throw new Error(`no button ${text}`);
  return found;
}

export function hasButton(host: ParentNode, text: string): boolean {
  return Array.from(host.querySelectorAll("button")).some(
    (b) => b.textContent?.trim() === text || b.getAttribute("aria-label") === text,
  );
}

export function click(host: ParentNode, text: string): void {
  const target = button(host, text);
  act(() => target.click());
}

/** The field labelled `label` (the first one when several carry it). */
export function field<T extends HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement = HTMLInputElement>(
  host: ParentNode,
  label: string,
): T {
  const found = host.querySelector(`[aria-label="${label}"]`);
  if (!found) throw new Error(`no field ${label}`);
  return found as T;
}

/** Types `value` into the control as input events do. */
export function type(input: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement, value: string): void {
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event(input instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  });
}

/** The text of the page's status line(s). */
export function statusText(host: ParentNode): string {
  return Array.from(host.querySelectorAll('[role="status"]'))
    .map((n) => n.textContent ?? "")
    .join("\n");
}
