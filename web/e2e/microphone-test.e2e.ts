import { expect, it } from "vitest";
import { pageErrors, servedBrowser } from "./harness";

// The settings page's microphone test in Chromium with its fake capture
// device: the canvas shows the level meter's bars (24 bars, 3 pixels wide
// and 2 apart, centred on the 160 pixel canvas), not a trace of its own.

const served = servedBrowser({ args: ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"] });

it("the microphone test draws the level meter's 24 bars", async () => {
  const page = await served.browser.newPage();
  const errors = pageErrors(page);
  await page.goto(`${served.origin}/index.html?voiceTriggerKey=F13&teamEnrollment=0#/settings`);
  await page.getByRole("button", { name: "测试麦克风" }).click();
  const canvas = page.locator("canvas");
  await canvas.waitFor();
  // Runs of columns with anything drawn in them, as [first column, width];
  // read until a frame has been drawn (headless Chromium draws frames sparingly).
  const runs = () =>
    canvas.evaluate((el) => {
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
    });
  await expect.poll(async () => (await runs()).found.length, { timeout: 10_000 }).toBeGreaterThan(0);
  const drawn = await runs();
  expect(drawn.size).toEqual([160, 40]);
  expect(drawn.found).toEqual(Array.from({ length: 24 }, (_, i) => [21 + i * 5, 3]));
  expect(errors).toEqual([]);
  await page.close();
});
