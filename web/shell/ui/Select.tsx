import ChevronDown from "lucide-react/icons/chevron-down";
import type { ComponentPropsWithRef, ReactNode } from "react";
import { cn } from "../cn";
import { needsPlaceholder, resolveSelectOptions, type SelectOption } from "./select-options";

export type { SelectOption } from "./select-options";

/** Placeholder shown while nothing is chosen. */
export const SELECT_PLACEHOLDER = "请选择";

type NativeSelectProps = Omit<
  ComponentPropsWithRef<"select">,
  "value" | "onChange" | "children" | "className" | "disabled"
>;

export interface SelectProps extends NativeSelectProps {
  readonly value: string;
  /** Called with the chosen option's value. */
  readonly onChange: (value: string) => void;
  readonly ariaLabel?: string;
  /** The options; without them, the option elements among the children. */
  readonly options?: readonly SelectOption[];
  readonly children?: ReactNode;
  /** Classes of the box around the select. */
  readonly className?: string;
  readonly placeholder?: string;
  readonly disabled?: boolean;
}

/**
 * A native select in a relative box with a chevron. Other properties, the
 * reference included, go to the select element.
 */
export function Select({
  value,
  onChange,
  ariaLabel,
  options,
  children,
  className,
  placeholder = SELECT_PLACEHOLDER,
  disabled = false,
  ...rest
}: SelectProps) {
  const resolved = resolveSelectOptions(options, children);
  return (
    <div className={cn("relative w-full", className)}>
      <select
        {...rest}
        value={value}
        aria-label={ariaLabel}
        disabled={disabled}
        onChange={(event) => onChange(event.target.value)}
        className={cn(
          "h-9 w-full appearance-none rounded-[16px] border border-input-border bg-input-bg py-1 pl-3 pr-9 text-sm text-foreground",
          "transition-colors hover:border-muted-foreground/40",
          "focus:border-input-focus-border focus:outline-none focus:ring-2 focus:ring-input-focus-ring/20",
          "disabled:cursor-not-allowed disabled:opacity-50",
        )}
      >
        {needsPlaceholder(resolved, value) && (
          <option value="" disabled>
            {placeholder}
          </option>
        )}
        {resolved.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
      <ChevronDown
        aria-hidden="true"
        className="pointer-events-none absolute right-3 top-1/2 size-4 -translate-y-1/2 text-muted-foreground"
      />
    </div>
  );
}
