// Pixels of a screenshot: what the engine drew, for checks that only the
// drawn picture can answer (is an outline there, does a switch stand out).

import { PNG } from "pngjs";
import type { Page } from "playwright-core";

export interface Rgb {
  readonly r: number;
  readonly g: number;
  readonly b: number;
}

export interface Picture {
  readonly width: number;
  readonly height: number;
  /** The colour at a point of the picture (clamped to its edges). */
  at(x: number, y: number): Rgb;
}

export interface Box {
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly height: number;
}

/** A screenshot of the page's box at one device pixel per CSS pixel. */
export async function picture(page: Page, clip: Box): Promise<Picture> {
  const png = PNG.sync.read(await page.screenshot({ clip, animations: "disabled", caret: "hide" }));
  return {
    width: png.width,
    height: png.height,
    at(x, y) {
      const px = Math.min(png.width - 1, Math.max(0, Math.round(x)));
      const py = Math.min(png.height - 1, Math.max(0, Math.round(y)));
      const i = (py * png.width + px) * 4;
      return { r: png.data[i] ?? 0, g: png.data[i + 1] ?? 0, b: png.data[i + 2] ?? 0 };
    },
  };
}

/** The largest channel difference of two colours (0 to 255). */
export function difference(a: Rgb, b: Rgb): number {
  return Math.max(Math.abs(a.r - b.r), Math.abs(a.g - b.g), Math.abs(a.b - b.b));
}

/** A small PNG of one colour, for file inputs that want a real picture. */
export function solidPng(width: number, height: number, colour: Rgb): Buffer {
  const png = new PNG({ width, height });
  for (let i = 0; i < width * height; i++) {
    png.data[i * 4] = colour.r;
    png.data[i * 4 + 1] = colour.g;
    png.data[i * 4 + 2] = colour.b;
    png.data[i * 4 + 3] = 255;
  }
  return PNG.sync.write(png);
}
