import { cn } from "../../shell/cn";
import { RouteLink, useRoutePath } from "../../pages/shared/hash-router";
import { isActivePath, type NavItem } from "./nav-items";

export interface NavGroupProps {
  readonly label: string;
  readonly items: readonly NavItem[];
}

/** A labelled group of sidebar links; the item of the current route is marked as the page. */
export function NavGroup({ label, items }: NavGroupProps) {
  const path = useRoutePath();
  return (
    <div className="flex flex-col gap-1">
      <div className="px-3 text-[11px] font-medium uppercase text-muted-foreground">{label}</div>
      {items.map(({ path: itemPath, label: itemLabel, icon: Icon }) => {
        const active = isActivePath(itemPath, path);
        return (
          <RouteLink
            key={itemPath}
            to={itemPath}
            aria-current={active ? "page" : undefined}
            className={cn(
              "flex h-9 items-center gap-2 rounded-[14px] px-3 text-sm transition-colors",
              active
                ? "bg-foreground/12 text-foreground shadow-[inset_0_1px_0_rgba(255,255,255,0.24)]"
                : "text-muted-foreground hover:bg-foreground/6 hover:text-foreground",
            )}
          >
            <Icon aria-hidden="true" className="size-4 shrink-0" />
            <span className="truncate">{itemLabel}</span>
          </RouteLink>
        );
      })}
    </div>
  );
}
