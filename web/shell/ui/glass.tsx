import type { ReactNode } from "react";
import { cn } from "../cn";

// The glass surfaces of the main window. Their look lives in the style sheet
// under the class each one carries; the data attribute names the surface.

export interface GlassProps {
  readonly children?: ReactNode;
  readonly className?: string;
}

/** A glass panel: the main surface of a page section. */
export function GlassPanel({ children, className }: GlassProps) {
  return (
    <section data-murla-glass="panel" className={cn("murla-glass-panel", className)}>
      {children}
    </section>
  );
}

/** A wrapping row of controls on a glass strip. */
export function GlassToolbar({ children, className }: GlassProps) {
  return (
    <div data-murla-glass="toolbar" className={cn("murla-glass-toolbar", className)}>
      {children}
    </div>
  );
}

/** A clipped glass surface for lists. */
export function GlassTable({ children, className }: GlassProps) {
  return (
    <div data-murla-glass="table" className={cn("murla-glass-table", className)}>
      {children}
    </div>
  );
}

export interface MetricTileProps extends GlassProps {
  readonly label: ReactNode;
  readonly value: ReactNode;
  readonly unit?: ReactNode;
  /** Shown in an icon box at the right, sized to 20 pixels. */
  readonly icon?: ReactNode;
}

const present = (node: ReactNode) => node !== undefined && node !== null && node !== false && node !== "";

/** A tile with a label over a large value and its unit, an optional icon and a footnote. */
export function MetricTile({ label, value, unit, icon, children, className }: MetricTileProps) {
  return (
    <div data-murla-glass="metric-tile" className={cn("murla-glass-metric-tile", className)}>
      <div className="flex items-start justify-between gap-3">
        <div className="min-w-0">
          <div className="text-xs font-medium text-muted-foreground">{label}</div>
          <div className="mt-2 flex items-baseline gap-1">
            <span className="text-[30px] font-semibold tracking-tight">{value}</span>
            {present(unit) && <span className="text-sm font-normal text-muted-foreground">{unit}</span>}
          </div>
        </div>
        {present(icon) && <div className="murla-glass-icon shrink-0 [&_svg]:size-5">{icon}</div>}
      </div>
      {present(children) && <div className="mt-3 text-xs text-muted-foreground">{children}</div>}
    </div>
  );
}
