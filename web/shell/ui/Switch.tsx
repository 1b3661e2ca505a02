import type { MouseEvent, ReactNode } from "react";
import { cn } from "../cn";

export type SwitchSize = "default" | "sm";

export interface SwitchProps {
  readonly checked: boolean;
  /** Called with the click; the caller flips the value. */
  readonly onChange: (event: MouseEvent<HTMLButtonElement>) => void;
  readonly ariaLabel?: string;
  /** Small text after the track. */
  readonly label?: ReactNode;
  readonly disabled?: boolean;
  readonly className?: string;
  readonly size?: SwitchSize;
}

// Track and knob sizes: 44 x 24 with a 20 pixel knob, "sm" 28 x 16 with a 12
// pixel knob; the knob sits 2 pixels from the top left and moves by its own
// width when checked.
const TRACK: Readonly<Record<SwitchSize, string>> = { default: "h-6 w-11", sm: "h-4 w-7" };
const KNOB: Readonly<Record<SwitchSize, string>> = { default: "size-5", sm: "size-3" };
const KNOB_CHECKED: Readonly<Record<SwitchSize, string>> = { default: "translate-x-5", sm: "translate-x-3" };

/** An on/off switch. */
export function Switch({
  checked,
  onChange,
  ariaLabel,
  label,
  disabled = false,
  className,
  size = "default",
}: SwitchProps) {
  const hasLabel = label !== undefined && label !== null && label !== false && label !== "";
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={ariaLabel}
      disabled={disabled}
      onClick={onChange}
      className={cn(
        "inline-flex items-center gap-2 rounded-full focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring",
        "focus-visible:ring-offset-2 focus-visible:ring-offset-background disabled:cursor-not-allowed disabled:opacity-50",
        className,
      )}
    >
      <span
        data-murla-switch="track"
        className={cn(
          "relative inline-flex shrink-0 rounded-full transition-colors",
          TRACK[size],
          // Off, the track is a grey that stands out from white and dark cards alike.
          checked ? "bg-primary" : "bg-muted-foreground/45",
        )}
      >
        <span
          data-murla-switch="knob"
          className={cn(
            "pointer-events-none absolute left-0.5 top-0.5 rounded-full bg-card shadow transition-transform",
            KNOB[size],
            checked ? KNOB_CHECKED[size] : "translate-x-0",
          )}
        />
      </span>
      {hasLabel && <span className="text-sm">{label}</span>}
    </button>
  );
}
