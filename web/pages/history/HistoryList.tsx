// The history list: day headings and record rows, of which only those in and
// near the view are in the page. A press of "加载更多" then costs the same
// with 200 records shown as with 8,500: the rows out of view are neither
// rendered nor laid out. The list scrolls with the content area it sits in;
// the rows keep their order in the page (the keyboard's order), the row that
// holds the focus stays in the page while it is scrolled away, and so does
// the last row, the one Shift+Tab reaches from what follows the list. Each
// day's rows sit on one glass table as before.

import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type FocusEvent } from "react";
import { cn } from "../../shell/cn";
import { GlassTable } from "../../shell/ui";
import { HistoryRecordCard } from "./HistoryRecordCard";
import { historyList, type DayGroup, type HistoryItem } from "./model";

/** Lines drawn beyond the view on either side, so the next Tab finds its row in the page. */
const OVERSCAN = 8;
/** Heights before a line is measured, in pixels: a heading with the space above it, a one-line row. */
const HEADING_ESTIMATE = 40;
const ROW_ESTIMATE = 53;
const MAX_FOCUS_SCROLLS = 10;

/** The nearest ancestor that scrolls vertically; the document's scroller when none does. */
function scrollParent(element: HTMLElement): HTMLElement {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll") return node;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

/** Whether End in the element moves its caret or its choice rather than the view. */
function usesEndItself(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement)
    return true;
  return (
    target instanceof HTMLInputElement && !["button", "checkbox", "radio", "reset", "submit"].includes(target.type)
  );
}

export interface HistoryListProps {
  readonly groups: readonly DayGroup[];
  readonly onToggleFavorite: (record: HistoryItem) => void;
  readonly onDelete: (record: HistoryItem) => void;
  /** A record whose row is to take the focus (on its first action), scrolled into view first. */
  readonly focusRecord?: { readonly id: string } | null;
}

export function HistoryList({ groups, onToggleFavorite, onDelete, focusRecord = null }: HistoryListProps) {
  const list = useRef<HTMLDivElement>(null);
  const [scroller, setScroller] = useState<HTMLElement | null>(null);
  // Where the list starts in the scroller's content: what is above it scrolls too.
  const [margin, setMargin] = useState(0);
  const focused = useRef<number | null>(null);
  const rowElements = useRef(new Map<string, HTMLElement>());
  const pendingFocus = useRef<{ readonly id: string; tries: number } | null>(null);
  const { items, days } = historyList(groups);

  // After every drawing: the list's place in its scroller follows what is
  // drawn above it; the state changes only when the place moved.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const element = list.current;
    if (!element) return;
    const parent = scroller ?? scrollParent(element);
    if (parent !== scroller) setScroller(parent);
    const top = element.getBoundingClientRect().top - parent.getBoundingClientRect().top + parent.scrollTop;
    if (Math.abs(top - margin) >= 1) setMargin(Math.round(top));
  });

  const rangeExtractor = useCallback((range: Range) => {
    const shown = defaultRangeExtractor(range);
    const kept = [focused.current, range.count - 1].filter(
      (index): index is number => index !== null && index >= 0 && index < range.count && !shown.includes(index),
    );
    return kept.length === 0 ? shown : [...new Set([...shown, ...kept])].sort((a, b) => a - b);
  }, []);

  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => scroller,
    estimateSize: (index) => (items[index]?.kind === "day" ? HEADING_ESTIMATE : ROW_ESTIMATE),
    getItemKey: (index) => items[index]?.key ?? index,
    overscan: OVERSCAN,
    scrollMargin: margin,
    rangeExtractor,
  });

  // End pressed in the content area scrolls it to its end, as the browser
  // would, but through the list: rows drawn there for the first time are
  // measured, and the list corrects the position for those above the view.
  // WebKit animates its own scroll to the end, and such a correction stops
  // the animation half-way; elsewhere the rows' growth leaves the view short
  // of the end, and the first frame there shows no rows yet.
  useEffect(() => {
    if (!scroller) return;
    const toEnd = (event: KeyboardEvent) => {
      if (event.key !== "End" || event.defaultPrevented || event.altKey || event.shiftKey || event.metaKey) return;
      if (usesEndItself(event.target)) return;
      event.preventDefault();
      virtualizer.scrollToEnd();
    };
    scroller.addEventListener("keydown", toEnd);
    return () => scroller.removeEventListener("keydown", toEnd);
  }, [scroller, virtualizer]);

  // A row asked to take the focus: scrolled to until it is drawn, then focused.
  useEffect(() => {
    pendingFocus.current = focusRecord === null ? null : { id: focusRecord.id, tries: 0 };
  }, [focusRecord]);
  useEffect(() => {
    const wanted = pendingFocus.current;
    if (wanted === null) return;
    const key = `id:${wanted.id}`;
    const row = rowElements.current.get(key);
    if (row) {
      pendingFocus.current = null;
      row.querySelector<HTMLElement>("button")?.focus();
      return;
    }
    const index = items.findIndex((item) => item.key === key);
    // A row that is not drawn after a few scrolls is given up (it went away meanwhile).
    if (index < 0 || (wanted.tries += 1) > MAX_FOCUS_SCROLLS) pendingFocus.current = null;
    else virtualizer.scrollToIndex(index, { align: "center" });
  });

  const lines = virtualizer.getVirtualItems();
  const where = virtualizer.measurementsCache;
  const top = (index: number) => (where[index]?.start ?? 0) - margin;
  const drawn = new Set(lines.map((line) => line.index));
  const daysDrawn = [...new Set(lines.map((line) => items[line.index]?.group ?? 0))];

  const holdFocus = (event: FocusEvent<HTMLDivElement>) => {
    const line = (event.target as HTMLElement).closest<HTMLElement>("[data-index]");
    focused.current = line ? Number(line.dataset.index) : null;
  };
  const dropFocus = (event: FocusEvent<HTMLDivElement>) => {
    if (!list.current?.contains(event.relatedTarget as Node | null)) focused.current = null;
  };

  return (
    <div
      ref={list}
      className="relative"
      style={{ height: virtualizer.getTotalSize() }}
      onFocus={holdFocus}
      onBlur={dropFocus}
      data-murla-history-list=""
    >
      {daysDrawn.map((group) => {
        const day = days[group];
        if (!day) return null;
        const heading = items[day.heading];
        const firstTop = top(day.first);
        const height = (where[day.last]?.end ?? 0) - (where[day.first]?.start ?? 0);
        const rows: number[] = [];
        for (let index = day.first; index <= day.last; index++) if (drawn.has(index)) rows.push(index);
        return (
          <section key={heading?.key ?? group} data-murla-history-day={heading?.kind === "day" ? heading.label : ""}>
            {drawn.has(day.heading) && heading?.kind === "day" && (
              <h2
                ref={virtualizer.measureElement}
                data-index={day.heading}
                className={cn("absolute inset-x-0 pb-2 text-xs font-medium text-muted-foreground", group > 0 && "pt-4")}
                style={{ top: top(day.heading) }}
              >
                {heading.label}
              </h2>
            )}
            <div className="absolute inset-x-0" style={{ top: firstTop, height }}>
              <GlassTable className="relative h-full">
                {rows.map((index) => {
                  const item = items[index];
                  if (item?.kind !== "record") return null;
                  return (
                    <div
                      key={item.key}
                      ref={(element) => {
                        virtualizer.measureElement(element);
                        if (element) rowElements.current.set(item.key, element);
                        else rowElements.current.delete(item.key);
                      }}
                      data-index={index}
                      className={cn("absolute inset-x-0", item.place > 0 && "border-t border-border")}
                      style={{ top: top(index) - firstTop }}
                    >
                      <HistoryRecordCard record={item.record} onToggleFavorite={onToggleFavorite} onDelete={onDelete} />
                    </div>
                  );
                })}
              </GlassTable>
            </div>
          </section>
        );
      })}
    </div>
  );
}
