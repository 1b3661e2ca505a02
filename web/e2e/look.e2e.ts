import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { installFakeShell, makeRecords, type FakeShellOptions } from "./fake-shell";
import { servedBrowser } from "./harness";
import { WINDOW, type Rect } from "./layout";
import { difference, picture } from "./pixels";

// What the pages draw, read from Chromium's screenshots and computed styles
// inside the window body: an off switch and a theme swatch must stand out
// from the card they sit on in either theme, the rules between history rows
// run straight, and a chosen trigger key wears the key choice's own look.

// A channel difference the eye sees at once on a card (of 255).
const VISIBLE = 40;

const served = servedBrowser();

async function open(hash: string, shell: FakeShellOptions): Promise<Page> {
  const page = await served.browser.newPage({ viewport: WINDOW });
  await page.addInitScript(installFakeShell, shell);
  await page.goto(`${served.origin}/index.html${hash}`);
  return page;
}

const rectOf = (page: Page, selector: string) =>
  page.locator(selector).evaluate((el) => el.getBoundingClientRect().toJSON() as Rect);

describe.each(["light", "dark"])("in the %s theme", (theme) => {
  it("every switch stands out from its card, and its knob from its track, on or off", async () => {
    const page = await open("#/settings", {
      records: [],
      settings: { theme, readySoundEnabled: true, autoCheckUpdate: false },
    });
    await page.waitForSelector("text=数据导出");
    await page.waitForTimeout(300);
    const switches = page.locator('[role="switch"]');
    const seen: string[] = [];
    for (let i = 0; i < (await switches.count()); i++) {
      const control = switches.nth(i);
      await control.scrollIntoViewIfNeeded();
      const name = `${await control.getAttribute("aria-label")} (${(await control.getAttribute("aria-checked")) === "true" ? "on" : "off"})`;
      const track = await control
        .locator('[data-murla-switch="track"]')
        .evaluate((el) => el.getBoundingClientRect().toJSON() as Rect);
      const knob = await control
        .locator('[data-murla-switch="knob"]')
        .evaluate((el) => el.getBoundingClientRect().toJSON() as Rect);
      const margin = 6;
      const shot = await picture(page, {
        x: track.left - margin,
        y: track.top - margin,
        width: track.width + 2 * margin,
        height: track.height + 2 * margin,
      });
      const middle = margin + track.height / 2;
      // The track away from the knob, the knob's middle and the card right of the track.
      const knobAtLeft = knob.left - track.left < track.width / 2;
      const trackColour = shot.at(margin + (knobAtLeft ? track.width - track.height / 2 : track.height / 2), middle);
      const knobColour = shot.at(margin + knob.left - track.left + knob.width / 2, middle);
      const cardColour = shot.at(margin + track.width + margin - 1, middle);
      seen.push(
        `${name}: track/card ${difference(trackColour, cardColour)}, knob/track ${difference(knobColour, trackColour)}`,
      );
      expect(difference(trackColour, cardColour), `${name}: the track against the card`).toBeGreaterThanOrEqual(
        VISIBLE,
      );
      expect(difference(knobColour, trackColour), `${name}: the knob against the track`).toBeGreaterThanOrEqual(
        VISIBLE,
      );
    }
    expect(seen.some((line) => line.startsWith("开机自启动 (off)"))).toBe(true);
    expect(seen.some((line) => line.includes("(on)"))).toBe(true);
    await page.close();
  });

  it("every theme swatch shows against the button it sits on", async () => {
    const page = await open("#/settings", { records: [], settings: { theme } });
    await page.waitForSelector("text=数据导出");
    await page.getByRole("button", { name: "外观", exact: true }).click();
    await page.waitForSelector("[data-murla-swatch]");
    await page.waitForTimeout(300);
    // Every swatch from one screenshot of the box around them all: on a loaded
    // machine a screenshot a swatch took longer than the test may run.
    const dots = await page.$$eval("[data-murla-swatch]", (elements) =>
      elements.map((el) => ({
        colour: el.getAttribute("data-murla-swatch"),
        rect: el.getBoundingClientRect().toJSON() as Rect,
      })),
    );
    expect(dots).toHaveLength(12);
    const margin = 3;
    const left = Math.floor(Math.min(...dots.map(({ rect }) => rect.left)) - margin);
    const top = Math.floor(Math.min(...dots.map(({ rect }) => rect.top)) - margin);
    const right = Math.ceil(Math.max(...dots.map(({ rect }) => rect.right)) + margin);
    const bottom = Math.ceil(Math.max(...dots.map(({ rect }) => rect.bottom)) + margin);
    const shot = await picture(page, { x: left, y: top, width: right - left, height: bottom - top });
    for (const { colour, rect } of dots) {
      const x0 = rect.left - margin - left;
      const y0 = rect.top - margin - top;
      const button = shot.at(x0, y0);
      let most = 0;
      for (let x = x0; x < x0 + rect.width + 2 * margin; x++)
        for (let y = y0; y < y0 + rect.height + 2 * margin; y++)
          most = Math.max(most, difference(shot.at(x, y), button));
      expect(most, `the swatch ${colour} against its button`).toBeGreaterThanOrEqual(VISIBLE);
    }
    await page.close();
  });
});

it("history rows are square, so the rules between them run straight from edge to edge", async () => {
  const page = await open("#/history", { records: makeRecords(5, Date.now()) });
  await page.waitForSelector('[data-murla-history-record="r4"]');
  const corners = await page.$$eval('[data-murla-glass="table"] > *', (rows) =>
    rows.map((row) => {
      const style = getComputedStyle(row);
      return [
        style.borderTopLeftRadius,
        style.borderTopRightRadius,
        style.borderBottomLeftRadius,
        style.borderBottomRightRadius,
      ].join(" ");
    }),
  );
  expect(corners).toEqual(Array(5).fill("0px 0px 0px 0px"));
  await page.close();
});

it("a chosen trigger key has the key choice's primary border and 12 pixel corners", async () => {
  const page = await open("", { records: [], configured: false });
  await page.getByRole("button", { name: "F14", exact: true }).click();
  const chosen = page.locator(".murla-key-choice.is-selected");
  await chosen.waitFor();
  // Read once its 140 ms transition has run.
  const look = () =>
    chosen.evaluate((el) => {
      // The colour the style sheet asks for, as this engine computes it.
      const probe = document.createElement("div");
      probe.style.borderColor = "hsl(var(--primary) / .62)";
      document.body.append(probe);
      const primary = getComputedStyle(probe).borderTopColor;
      probe.remove();
      const style = getComputedStyle(el);
      return { radius: style.borderTopLeftRadius, border: style.borderTopColor === primary, text: el.textContent };
    });
  await expect.poll(look, { timeout: 5000 }).toEqual({ radius: "12px", border: true, text: "F14" });
  const other = await rectOf(page, ".murla-key-choice:not(.is-selected) >> nth=0");
  expect(other.height).toBeGreaterThanOrEqual(48);
  await page.close();
});
