import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { installFakeShell, makeRecords, type FakeShellOptions } from "./fake-shell";
import { pageErrors, servedBrowser } from "./harness";
import {
  frameOf,
  frameProblems,
  LAYOUT_PAGES,
  MEASURE,
  openLayoutPage,
  spacingOf,
  spacingProblems,
  wheelToEnd,
  WINDOW,
  type Rect,
} from "./layout";

// The layout of every page of the main window at the window's default size,
// in the light and the dark theme, read in Chromium from the page as drawn:
// the document stays the window's height, the sidebar stays put with its
// footer in view, the content area is the one scroller and the mouse wheel
// brings the page's last element into view; and every glass surface keeps
// its spacing between its content and its border. The same readings run in
// the real WebKitGTK view in tests/desktop/page_layout_test.sh.

const served = servedBrowser();

async function open(hash: string, shell: FakeShellOptions): Promise<{ page: Page; errors: Error[] }> {
  const page = await served.browser.newPage({ viewport: WINDOW });
  const errors = pageErrors(page);
  await page.addInitScript(installFakeShell, shell);
  await page.addInitScript(MEASURE);
  await page.goto(`${served.origin}/index.html${hash}`);
  return { page, errors };
}

// Thirty replacement rules, enough to fill the text replacements tab.
const RULES = Array.from({ length: 30 }, (_, i) => ({
  id: `rule${i}`,
  from: `代号${i}`,
  to: `正式名称${i}`,
  enabled: i % 3 !== 0,
}));

describe.each(["light", "dark"])("every page in the %s theme at the window's default size", (theme) => {
  it.each(LAYOUT_PAGES.map((p) => [p.name, p] as const))(
    "%s scrolls to its last element with the wheel and keeps its spacing",
    async (name, entry) => {
      const { page, errors } = await open(entry.hash, {
        records: makeRecords(150, Date.now()),
        settings: { theme, textReplacements: RULES },
      });
      expect(await openLayoutPage(page, entry)).toBe(true);
      expect(await page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(theme === "dark");
      const spacing = await spacingOf(page);
      expect(spacing.length > 0).toBe(entry.surfaces !== false);
      const { before, after } = await wheelToEnd(page, entry);
      const problems = [...(await frameProblems(page, before, after)), ...(await spacingProblems(page, spacing))];
      expect(problems, `${theme} ${name}`).toEqual([]);
      expect(errors).toEqual([]);
      await page.close();
    },
  );
});

describe("the first-run and loading screens at the window's default size", () => {
  it("the trigger-key setup card is centred in the window and keeps the onboarding panel's spacing", async () => {
    const { page } = await open("", { records: [], configured: false });
    await page.waitForSelector("[data-murla-voice-trigger-onboarding] .murla-key-choice");
    await page.waitForTimeout(500);
    const card = await page.$eval(".murla-onboarding-panel", (el) => el.getBoundingClientRect().toJSON() as Rect);
    expect(Math.abs(card.left + card.width / 2 - WINDOW.width / 2)).toBeLessThanOrEqual(1);
    // The content grid keeps 64 pixels above and 32 below and centres the card between.
    expect(Math.abs(card.top - 64 - (WINDOW.height - 32 - card.bottom))).toBeLessThanOrEqual(1);
    const spacing = await spacingOf(page);
    expect(spacing.map((s) => s.kind)).toContain("onboarding-panel");
    expect(await spacingProblems(page, spacing)).toEqual([]);
    await page.close();
  });

  it("the loading stage fills the window while the trigger-key status is read", async () => {
    const { page } = await open("", { records: [], statusPending: true });
    const stage = await page.waitForSelector(".murla-onboarding-loading");
    await page.waitForTimeout(300);
    expect(await stage.evaluate((el) => [el.getBoundingClientRect().width, el.getBoundingClientRect().height])).toEqual(
      [WINDOW.width, WINDOW.height],
    );
    await page.close();
  });
});

it("a page reached from the sidebar opens at its top, whatever the page before was scrolled to", async () => {
  const { page } = await open("#/history", { records: makeRecords(150, Date.now()) });
  const history = LAYOUT_PAGES.find((p) => p.name === "history")!;
  expect(await openLayoutPage(page, history)).toBe(true);
  const { after } = await wheelToEnd(page);
  expect(after.scroller!.scrollTop).toBeGreaterThan(1000);
  await page.click('nav a[href="#/settings"]');
  await page.waitForSelector('[data-murla-page="settings"]');
  expect((await frameOf(page)).scroller!.scrollTop).toBe(0);
  await page.close();
});
