import { Children, isValidElement, type ReactNode } from "react";

export interface SelectOption {
  readonly value: string;
  readonly label: string;
}

/** The text of a node: strings and numbers joined, anything else left out. */
function textOf(node: ReactNode): string {
  if (typeof node === "string" || typeof node === "number" || typeof node === "bigint") return String(node);
  if (Array.isArray(node)) return node.map(textOf).join("");
  return "";
}

/**
 * The options of a select: the given list, or else those written as option
 * elements among the children (value, or the empty text when absent; the
 * content as the label). Other children are skipped.
 */
export function resolveSelectOptions(
  options: readonly SelectOption[] | undefined,
  children: ReactNode,
): SelectOption[] {
  if (options) return [...options];
  const found: SelectOption[] = [];
  Children.forEach(children, (child) => {
    if (!isValidElement<{ value?: unknown; children?: ReactNode }>(child) || child.type !== "option") return;
    const { value, children: content } = child.props;
    found.push({ value: value === undefined || value === null ? "" : String(value), label: textOf(content) });
  });
  return found;
}

/** Whether the select needs the disabled placeholder option: no option has the empty value and the value is empty. */
export function needsPlaceholder(options: readonly SelectOption[], value: string): boolean {
  return value === "" && !options.some((option) => option.value === "");
}
