import type { ReactNode } from "react";
import { cn } from "../cn";

export interface PageHeaderProps {
  readonly title: ReactNode;
  readonly eyebrow?: ReactNode;
  readonly description?: ReactNode;
  /** Shown at the right; takes the place of the children when both are given. */
  readonly action?: ReactNode;
  readonly children?: ReactNode;
  readonly className?: string;
}

const present = (node: ReactNode) => node !== undefined && node !== null && node !== false && node !== "";

/** A page's header: eyebrow, the page's level-one heading and description, and an action at the right. */
export function PageHeader({ title, eyebrow, description, action, children, className }: PageHeaderProps) {
  const side = present(action) ? action : children;
  return (
    <header className={cn("mb-5 flex flex-wrap items-end justify-between gap-4 rounded-[22px]", className)}>
      <div className="min-w-0">
        {present(eyebrow) && <p className="mb-1 text-xs font-medium uppercase text-muted-foreground">{eyebrow}</p>}
        <h1 className="text-[28px] font-semibold leading-tight">{title}</h1>
        {present(description) && (
          <p className="mt-2 max-w-[42rem] text-sm leading-6 text-muted-foreground">{description}</p>
        )}
      </div>
      {present(side) && <div className="shrink-0">{side}</div>}
    </header>
  );
}
