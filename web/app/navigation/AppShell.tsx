import { useLayoutEffect, useRef, type MouseEvent, type ReactNode } from "react";
import { Settings } from "lucide-react";
import { useRoutePath } from "../../pages/shared/hash-router";
import { NavGroup } from "./NavGroup";
import { NAV_GROUPS } from "./nav-items";

const MAIN_CONTENT_ID = "murla-main-content";

// The route lives in the address's fragment, so following the skip link's
// "#murla-main-content" would leave the page for an unknown route: the link
// moves the focus to the main region itself and leaves the address alone.
function skipToMainContent(event: MouseEvent<HTMLAnchorElement>) {
  event.preventDefault();
  document.getElementById(MAIN_CONTENT_ID)?.focus();
}

/** The main window's frame: the sidebar with the navigation and the scrolling content area. */
export function AppShell({ children }: { readonly children?: ReactNode }) {
  // The content area is the one scroller and outlives the pages it shows:
  // each route starts at its top, not where the page before was left.
  const path = useRoutePath();
  const scroller = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
  }, [path]);
  return (
    <div
      className="murla-window-stage murla-native-transparent h-full text-foreground"
      data-murla-shell="mac-vibrant"
      data-murla-glass-shell="native-vibrant"
      data-murla-rounded-shell="true"
      data-murla-native-titlebar="transparent"
    >
      <a className="murla-skip-link" href={`#${MAIN_CONTENT_ID}`} onClick={skipToMainContent}>
        跳到主要内容
      </a>
      <div className="murla-mac-root flex h-full overflow-hidden">
        <aside className="murla-vibrant-sidebar flex w-[236px] shrink-0 flex-col border-r border-white/18">
          <div className="murla-titlebar-safe-sidebar px-5 pb-5">
            <div className="text-[13px] font-semibold">Murla</div>
            <div className="text-xs text-muted-foreground">内部语音输入</div>
          </div>
          <nav aria-label="Murla 主导航" className="custom-scrollbar flex flex-1 flex-col gap-5 overflow-y-auto px-3">
            {NAV_GROUPS.map((group) => (
              <NavGroup key={group.label} label={group.label} items={group.items} />
            ))}
          </nav>
          <div className="border-t border-white/16 p-3">
            <div className="flex items-center gap-2 rounded-[14px] bg-white/10 px-3 py-2 text-xs text-muted-foreground">
              <Settings aria-hidden="true" className="size-3.5" />
              仅连接 Murla API
            </div>
          </div>
        </aside>
        <main
          id={MAIN_CONTENT_ID}
          tabIndex={-1}
          className="murla-vibrant-content flex min-w-0 flex-1 flex-col overflow-hidden"
        >
          <div ref={scroller} className="custom-scrollbar flex-1 overflow-y-auto">
            <div className="murla-titlebar-safe-content mx-auto w-full max-w-[72rem] px-8 pb-8">{children}</div>
          </div>
        </main>
      </div>
    </div>
  );
}
