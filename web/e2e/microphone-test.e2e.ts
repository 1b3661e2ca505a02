import type { Locator } from "playwright-core";
import { expect, it } from "vitest";
import { pageErrors, servedBrowser } from "./harness";

// The settings page's microphone test in Chromium with its fake capture
// device: the canvas shows the level meter's bars (24 bars, 3 pixels wide
// and 2 apart, centred on the 160 pixel canvas), not a trace of its own.

const served = servedBrowser({ args: ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"] });

// What a drawn frame of the canvas holds: its size and the runs of columns
// with anything drawn in them, as [first column, width].
interface DrawnFrame {
  readonly size: number[];
  readonly found: [number, number][];
}

const readFrame = (canvas: Locator): Promise<DrawnFrame> =>
  canvas.evaluate(
    (el) => {
      const c = el as HTMLCanvasElement;
      const pixels = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
      const drawn = (x: number) => {
        for (let y = 0; y < c.height; y++) if ((pixels[(y * c.width + x) * 4 + 3] ?? 0) > 0) return true;
        return false;
      };
      const found: [number, number][] = [];
      for (let x = 0; x < c.width; x++) {
        if (!drawn(x)) continue;
        const last = found.at(-1);
        if (last && last[0] + last[1] === x) last[1] += 1;
        else found.push([x, 1]);
      }
      return { size: [c.width, c.height], found };
    },
    undefined,
    { timeout: 2_000 },
  );

// The first frame with anything drawn while this test runs, or null once the
// test has ended (it draws for five seconds, then its canvas goes).
async function firstDrawnFrame(canvas: Locator): Promise<DrawnFrame | null> {
  for (;;) {
    let frame: DrawnFrame;
    try {
      frame = await readFrame(canvas);
    } catch {
      return null;
    }
    if (frame.found.length > 0) return frame;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

it("the microphone test draws the level meter's 24 bars", async () => {
  const page = await served.browser.newPage();
  const errors = pageErrors(page);
  await page.goto(`${served.origin}/index.html?voiceTriggerKey=F13&teamEnrollment=0#/settings`);
  // Headless Chromium draws frames sparingly, and on a loaded machine the
  // five seconds of one test can pass before a frame is read: a test that
  // ended unread is started again, three times at most.
  let drawn: DrawnFrame | null = null;
  for (let attempt = 0; attempt < 3 && drawn === null; attempt += 1) {
    await page.getByRole("button", { name: "测试麦克风" }).click();
    const canvas = page.locator("canvas");
    await canvas.waitFor();
    drawn = await firstDrawnFrame(canvas);
  }
  expect(drawn).not.toBeNull();
  expect(drawn!.size).toEqual([160, 40]);
  expect(drawn!.found).toEqual(Array.from({ length: 24 }, (_, i) => [21 + i * 5, 3]));
  expect(errors).toEqual([]);
  await page.close();
});
