// A static server over the built pages and a headless Chromium page on it.

import { createReadStream, existsSync, readFileSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import path from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";

export const DIST = path.resolve(import.meta.dirname, "..", "dist");
export const CHROMIUM = process.env.MURLA_CHROMIUM ?? "/usr/bin/chromium";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
};

/** A page served in another form than the build wrote it: its new text and extra response headers. */
export interface ServedPage {
  readonly body: string;
  readonly headers: Readonly<Record<string, string>>;
}

/**
 * Serves web/dist on a free loopback port; resolves with the origin. `pages`
 * maps a page's file name ("overlay.html") to a function that rewrites it.
 */
export function serveDist(
  pages: Readonly<Record<string, (html: string) => ServedPage>> = {},
): Promise<{ origin: string; server: Server }> {
  if (!existsSync(path.join(DIST, "index.html"))) throw new Error(`no web build at ${DIST}: run the web build first`);
  const server = createServer((request, response) => {
    const urlPath = decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname);
    const file = path.join(DIST, urlPath === "/" ? "index.html" : urlPath);
    if (!file.startsWith(DIST + path.sep) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    const type = TYPES[path.extname(file)] ?? "application/octet-stream";
    const rewrite = pages[path.relative(DIST, file)];
    if (rewrite) {
      const page = rewrite(readFileSync(file, "utf8"));
      response.writeHead(200, { ...page.headers, "content-type": type }).end(page.body);
      return;
    }
    response.writeHead(200, { "content-type": type });
    createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      resolve({ origin: `http://127.0.0.1:${port}`, server });
    });
  });
}

/** Debian's Chromium, headless; `args` are further command-line switches. */
export function launchBrowser(args: readonly string[] = []): Promise<Browser> {
  return chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox", ...args] });
}

const APP_CONFIG_HEADER = path.resolve(import.meta.dirname, "..", "..", "src", "main", "app_config.h");

/**
 * The content-security policy the application gives its pages, read from
 * the native configuration (the string pieces of kContentSecurityPolicy), so
 * a page served with it here meets the same rules as in the application.
 */
export function appContentSecurityPolicy(): string {
  const header = readFileSync(APP_CONFIG_HEADER, "utf8");
  const start = header.indexOf("kContentSecurityPolicy");
  // The declaration ends at the quote and semicolon after its last piece
  // (the policy's own semicolons are inside the quotes).
  const end = header.indexOf('";', header.indexOf("=", start)) + 1;
  if (start < 0 || end <= 0) throw new Error(`no kContentSecurityPolicy in ${APP_CONFIG_HEADER}`);
  const pieces = [...header.slice(start, end).matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]);
  if (pieces.length === 0) throw new Error(`kContentSecurityPolicy has no text in ${APP_CONFIG_HEADER}`);
  return pieces.join("");
}

/** The built pages served and Chromium started for the tests of one file. */
export interface ServedBrowser {
  readonly browser: Browser;
  /** The origin the pages are served at. */
  readonly origin: string;
}

/**
 * Serves web/dist (with `pages` rewritten as serveDist does) and starts
 * Chromium (with the further switches `args`) before the tests of the file
 * that calls it, and stops both after them.
 */
export function servedBrowser(
  options: {
    readonly pages?: Readonly<Record<string, (html: string) => ServedPage>>;
    readonly args?: readonly string[];
  } = {},
): ServedBrowser {
  let browser: Browser | undefined;
  let server: Server | undefined;
  let origin = "";
  beforeAll(async () => {
    ({ origin, server } = await serveDist(options.pages));
    browser = await launchBrowser(options.args);
  });
  afterAll(async () => {
    await browser?.close();
    await new Promise((resolve) => (server ? server.close(resolve) : resolve(undefined)));
  });
  return {
    get browser() {
      if (!browser) throw new Error("the browser starts before the tests");
      return browser;
    },
    get origin() {
      return origin;
    },
  };
}

/** Collects the page's uncaught errors, so a test can require there were none. */
export function pageErrors(page: Page): Error[] {
  const errors: Error[] = [];
  page.on("pageerror", (error) => errors.push(error));
  return errors;
}
