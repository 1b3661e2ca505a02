// The main window's layout read in Chromium through layout-measure.js (which
// the desktop layout test runs in WebKitGTK too): the frame and its scroller,
// the page's last element, the spacing of the glass surfaces and what is
// wrong with them; and the pages the layout tests visit (layout-pages.json).

import { readFileSync } from "node:fs";
import path from "node:path";
import type { Page } from "playwright-core";

/** The main window's default inner size (src/main/app_config.cpp). */
export const WINDOW = { width: 1120, height: 768 } as const;

/** The measuring script, for page.addInitScript. */
export const MEASURE = readFileSync(path.resolve(import.meta.dirname, "layout-measure.js"), "utf8");

export interface Rect {
  readonly top: number;
  readonly right: number;
  readonly bottom: number;
  readonly left: number;
  readonly width: number;
  readonly height: number;
}
export interface Frame {
  readonly viewport: { readonly width: number; readonly height: number };
  readonly documentHeight: number;
  readonly documentScrollTop: number;
  readonly shell: Rect | null;
  readonly sidebar: Rect | null;
  readonly sidebarFooter: Rect | null;
  readonly main: Rect | null;
  readonly scroller: {
    readonly rect: Rect;
    readonly scrollTop: number;
    readonly scrollHeight: number;
    readonly clientHeight: number;
  } | null;
  /** Whether the entry named a scrolling column of the page and a part that stays put beside it. */
  readonly names: { readonly scroller: boolean; readonly pinned: boolean };
  /** The page's own scrolling column, for an entry that names one. */
  readonly inner: Rect | null;
  /** What stays put beside that column, for an entry that names it. */
  readonly pinned: Rect | null;
  readonly last: { readonly rect: Rect; readonly what: string } | null;
}
export interface Spacing {
  readonly kind: string;
  readonly least: number;
  readonly where: string;
  readonly surface: string;
}

type Measured = Window & {
  __murlaLayout: {
    frame(entry?: LayoutPage): Frame;
    spacing(): Spacing[];
    scrollTop(entry?: LayoutPage): number;
    wheelPoint(): { x: number; y: number } | null;
    innerWheelPoint(entry: LayoutPage): { x: number; y: number } | null;
    frameProblems(before: Frame, after: Frame): string[];
    spacingProblems(spacing: readonly Spacing[]): string[];
    open(entry: LayoutPage): Promise<boolean>;
  };
};
export const frameOf = (page: Page, entry?: LayoutPage) =>
  page.evaluate((e) => (window as unknown as Measured).__murlaLayout.frame(e), entry);
export const spacingOf = (page: Page) => page.evaluate(() => (window as unknown as Measured).__murlaLayout.spacing());

/** What is wrong with the surfaces' spacing: one line per surface below its least spacing. */
export const spacingProblems = (page: Page, spacing: readonly Spacing[]) =>
  page.evaluate((readings) => (window as unknown as Measured).__murlaLayout.spacingProblems(readings), spacing);

/** What is wrong with the frame as read before and after the wheel turned to the end of the content. */
export const frameProblems = (page: Page, before: Frame, after: Frame) =>
  page.evaluate(([b, a]) => (window as unknown as Measured).__murlaLayout.frameProblems(b, a), [
    before,
    after,
  ] as const);

/** An entry of layout-pages.json: a page as a user reaches it. */
export interface LayoutPage {
  readonly name: string;
  readonly hash: string;
  /** Shown once the page is there. */
  readonly ready: string;
  /** A tab of the page to choose, by its role and name. */
  readonly tab?: { readonly role: "button" | "tab"; readonly name: string };
  /** Text that the content holds once loaded. */
  readonly text?: string;
  /** False for a page without glass surfaces. */
  readonly surfaces?: false;
  /** A column of the page that scrolls by itself on a large window. */
  readonly scroller?: string;
  /** What stays in view beside that column while it scrolls. */
  readonly pinned?: string;
}

export const LAYOUT_PAGES = JSON.parse(
  readFileSync(path.resolve(import.meta.dirname, "layout-pages.json"), "utf8"),
) as readonly LayoutPage[];

/** Shows the page as a user reaches it and waits until it is at rest; false when it never came. */
export const openLayoutPage = (page: Page, entry: LayoutPage) =>
  page.evaluate((e) => (window as unknown as Measured).__murlaLayout.open(e), entry);

/**
 * Turns the mouse wheel over the content area until nothing moves any more,
 * then over the page's own scrolling column when the entry names one; the
 * frame before and after.
 */
export async function wheelToEnd(page: Page, entry?: LayoutPage): Promise<{ before: Frame; after: Frame }> {
  const before = await frameOf(page, entry);
  const points = [
    await page.evaluate(() => (window as unknown as Measured).__murlaLayout.wheelPoint()),
    entry?.scroller === undefined
      ? null
      : await page.evaluate((e) => (window as unknown as Measured).__murlaLayout.innerWheelPoint(e), entry),
  ];
  for (const point of points) {
    if (!point) continue;
    await page.mouse.move(point.x, point.y);
    let last = -1;
    let still = 0;
    for (let i = 0; i < 80 && still < 3; i++) {
      await page.mouse.wheel(0, 1200);
      await page.waitForTimeout(80);
      const top = await page.evaluate((e) => (window as unknown as Measured).__murlaLayout.scrollTop(e), entry);
      still = top === last ? still + 1 : 0;
      last = top;
    }
  }
  return { before, after: await frameOf(page, entry) };
}
