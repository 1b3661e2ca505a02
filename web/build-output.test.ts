// @vitest-environment node
import { mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { JSDOM } from "jsdom";
import { createBuilder, type Rollup } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

// Builds the web UI into a temporary folder and checks the shape of the
// output that the native build embeds: twelve files, six script modules with
// fixed import relations (the main page's three on React, the overlay's and
// the meeting window's on Preact with their shared module), the audio
// worklet, three entry pages and one stylesheet and logo.

const webRoot = fileURLToPath(new URL(".", import.meta.url));
const hash = "[A-Za-z0-9_-]{8}";

const expectedFiles: Record<string, RegExp> = {
  mainPage: /^index\.html$/,
  overlayPage: /^overlay\.html$/,
  meetingPage: /^meeting\.html$/,
  shared: new RegExp(`^assets/index-${hash}\\.js$`),
  main: new RegExp(`^assets/main-${hash}\\.js$`),
  runtime: new RegExp(`^assets/recorder-${hash}\\.js$`),
  overlay: new RegExp(`^assets/overlay-${hash}\\.js$`),
  meeting: new RegExp(`^assets/meeting-${hash}\\.js$`),
  compact: new RegExp(`^assets/compact-${hash}\\.js$`),
  worklet: new RegExp(`^assets/pcm-processor-${hash}\\.js$`),
  stylesheet: new RegExp(`^assets/index-${hash}\\.css$`),
  logo: new RegExp(`^assets/icon-128-${hash}\\.png$`),
};
type Role = keyof typeof expectedFiles;

let outDir = "";
let files: string[] = [];
let chunks: Rollup.OutputChunk[] = [];
const fileOf = (role: Role): string => {
  const found = files.filter((f) => expectedFiles[role]!.test(f));
  if (found.length !== 1) throw new Error(`expected one file for ${role}, found ${JSON.stringify(found)}`);
  return found[0]!;
};
const read = (file: string) => readFile(path.join(outDir, file), "utf8");
const chunkOf = (role: Role): Rollup.OutputChunk => {
  const chunk = chunks.find((c) => c.fileName === fileOf(role));
  if (!chunk) throw new Error(`no chunk for ${role}`);
  return chunk;
};
const relativeModules = (chunk: Rollup.OutputChunk) =>
  chunk.moduleIds
    .filter((id) => !id.includes("/node_modules/") && !id.startsWith("\0") && !/\.html(?:\?|$)/.test(id))
    .map((id) => path.relative(webRoot, id));

async function listFiles(dir: string, prefix = ""): Promise<string[]> {
  const entries = await readdir(dir, { withFileTypes: true });
  const nested = await Promise.all(
    entries.map((e) =>
      e.isDirectory()
        ? listFiles(path.join(dir, e.name), `${prefix}${e.name}/`)
        : Promise.resolve([`${prefix}${e.name}`]),
    ),
  );
  return nested.flat().sort();
}

beforeAll(async () => {
  outDir = await mkdtemp(path.join(tmpdir(), "murla-web-build-"));
  // Vitest runs with NODE_ENV=test; the shipped build is a production build.
  const savedNodeEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = "production";
  try {
    const builder = await createBuilder({
      root: webRoot,
      configFile: path.join(webRoot, "vite.config.ts"),
      mode: "production",
      logLevel: "silent",
      build: { outDir },
    });
    // The two builds in the order the configuration's own buildApp runs them.
    const outputs = [];
    for (const name of ["client", "compact"]) {
      const result = await builder.build(builder.environments[name]!);
      outputs.push(...(Array.isArray(result) ? result : [result]));
    }
    chunks = outputs
      .flatMap((o) => ("output" in o ? o.output : []))
      .filter((o): o is Rollup.OutputChunk => o.type === "chunk");
  } finally {
    process.env.NODE_ENV = savedNodeEnv;
  }
  files = await listFiles(outDir);
}, 120_000);

afterAll(async () => {
  if (outDir) await rm(outDir, { recursive: true, force: true });
});

describe("web build output", () => {
  it("consists of exactly the twelve files of the embedded UI", () => {
    // Both builds write the stylesheet and the worklet: the same bytes under one name each.
    expect(files).toHaveLength(12);
    const roles = Object.keys(expectedFiles) as Role[];
    const matched = roles.map(fileOf);
    expect(new Set(matched).size).toBe(12);
    expect([...matched].sort()).toEqual(files);
  });

  it.each<[Role, Role[]]>([
    ["shared", []],
    ["runtime", ["shared"]],
    ["main", ["shared", "runtime"]],
    ["compact", []],
    ["overlay", ["compact"]],
    ["meeting", ["compact"]],
  ])("the %s module imports exactly %j", async (role, imports) => {
    // What the browser will fetch: the module's top-level import and re-export statements.
    const code = await read(fileOf(role));
    const statements = /(?:^|[;\n])\s*(?:import|export)\s*(?:[\w$\s{},*]*?from\s*)?["']([^"']+)["']/g;
    const specifiers = [...new Set([...code.matchAll(statements)].map((m) => m[1]))].sort();
    const expected = imports.map((r) => `./${path.basename(fileOf(r))}`).sort();
    expect(specifiers).toEqual(expected);
    expect(
      chunkOf(role)
        .imports.map((f) => `./${path.basename(f)}`)
        .sort(),
    ).toEqual(expected);
    expect(chunkOf(role).dynamicImports).toEqual([]);
  });

  it("places each source folder in its chunk", () => {
    const shared = relativeModules(chunkOf("shared"));
    expect(shared).toContain(path.join("shell", "mount.tsx"));
    const sharedPlaces = (m: string) =>
      /^(shell|meeting)\//.test(m) || /^runtime\/guards\/(confirm|durability)\.ts$/.test(m);
    expect(shared.every(sharedPlaces)).toBe(true);
    expect(chunkOf("shared").moduleIds.some((id) => id.includes("/node_modules/react-dom/"))).toBe(true);

    const runtime = relativeModules(chunkOf("runtime"));
    expect(runtime.length).toBeGreaterThan(0);
    expect(runtime.every((m) => m.startsWith("runtime/"))).toBe(true);

    expect(relativeModules(chunkOf("main"))).toEqual(
      expect.arrayContaining([
        "main.tsx",
        path.join("app", "root", "AppRoot.tsx"),
        path.join("pages", "history", "index.tsx"),
      ]),
    );

    const compact = relativeModules(chunkOf("compact"));
    expect(compact).toEqual(
      expect.arrayContaining([path.join("meeting", "MeetingWindow.tsx"), path.join("shell", "mount.tsx")]),
    );
    expect(compact.every(sharedPlaces)).toBe(true);
    const overlay = relativeModules(chunkOf("overlay"));
    expect(overlay).toEqual(
      expect.arrayContaining([
        "overlay.tsx",
        path.join("overlay", "OverlayView.tsx"),
        path.join("runtime", "voice", "host.ts"),
      ]),
    );
    expect(overlay.filter((m) => m !== "overlay.tsx" && !/^(overlay|runtime)\//.test(m))).toEqual([]);
    expect(relativeModules(chunkOf("meeting"))).toEqual(["meeting.tsx"]);
    for (const role of ["runtime", "overlay", "meeting"] as const) {
      expect(chunkOf(role).moduleIds.filter((id) => id.includes("/node_modules/"))).toEqual([]);
    }
    // The overlay and meeting windows run on Preact: nothing of React reaches them.
    const packageOf = (id: string) => /\/node_modules\/((?:@[^/]+\/)?[^/]+)\//.exec(id)?.[1];
    const compactPackages = new Set(chunkOf("compact").moduleIds.map(packageOf).filter(Boolean));
    expect(compactPackages).toContain("preact");
    for (const react of ["react", "react-dom", "scheduler"]) expect(compactPackages).not.toContain(react);

    // Packages only the main page's own code uses stay with it (icons of its
    // pages, the history page's list windowing); the shell's icons, and the
    // icon runtime, are shared.
    const mainPackages = chunkOf("main").moduleIds.filter((id) => id.includes("/node_modules/"));
    expect(new Set(mainPackages.map(packageOf))).toEqual(
      new Set(["lucide-react", "@tanstack/react-virtual", "@tanstack/virtual-core"]),
    );
    // An icon module the chunk lists but whose code was dropped does not count.
    const iconsOf = (role: Role) =>
      Object.entries(chunkOf(role).modules)
        .filter(
          ([id, module]) => id.includes("/node_modules/lucide-react/dist/esm/icons/") && module.renderedLength > 0,
        )
        .map(([id]) => id)
        .map((id) => path.basename(id))
        .sort();
    expect(iconsOf("shared")).toEqual(["chevron-down.mjs"]);
    expect(iconsOf("compact")).toEqual(["check.mjs", "x.mjs"]);
  });

  it.each<[Role, string, Role, Role[]]>([
    ["mainPage", "Murla", "main", ["shared", "runtime"]],
    ["overlayPage", "Murla Overlay", "overlay", ["compact"]],
    ["meetingPage", "Murla 会议", "meeting", ["compact"]],
  ])("%s is titled %j and loads its module, preloads and the stylesheet", async (page, title, module, preloads) => {
    const html = await read(fileOf(page));
    expect(html.startsWith("<!doctype html>")).toBe(true);
    const { document } = new JSDOM(html).window;

    expect(document.doctype?.name).toBe("html");
    expect(document.documentElement.getAttribute("lang")).toBe("zh-CN");
    expect(document.querySelector("meta[charset]")?.getAttribute("charset")).toBe("UTF-8");
    expect(document.querySelector('meta[name="viewport"]')?.getAttribute("content")).toBe(
      "width=device-width, initial-scale=1.0",
    );
    expect(document.title).toBe(title);

    const body = [...document.body.children];
    expect(body.map((e) => e.outerHTML)).toEqual(['<div id="root"></div>']);

    // Module script, then the preloads in order, then the stylesheet; all crossorigin.
    const loads = [...document.head.querySelectorAll("script, link")].map((e) => ({
      kind: e.tagName === "SCRIPT" ? `script:${e.getAttribute("type")}` : `link:${e.getAttribute("rel")}`,
      url: e.getAttribute("src") ?? e.getAttribute("href"),
      crossorigin: e.getAttribute("crossorigin"),
    }));
    expect(loads).toEqual([
      { kind: "script:module", url: `/${fileOf(module)}`, crossorigin: "" },
      ...preloads.map((r) => ({ kind: "link:modulepreload", url: `/${fileOf(r)}`, crossorigin: "" })),
      { kind: "link:stylesheet", url: `/${fileOf("stylesheet")}`, crossorigin: "" },
    ]);

    // No inline script and no inline event handler anywhere on the page.
    for (const script of document.querySelectorAll("script")) {
      expect(script.hasAttribute("src")).toBe(true);
      expect(script.textContent).toBe("");
    }
    const handlers = [...document.querySelectorAll("*")].flatMap((e) =>
      e.getAttributeNames().filter((n) => n.startsWith("on")),
    );
    expect(handlers).toEqual([]);

    expect(document.querySelectorAll("style")).toHaveLength(page === "overlayPage" ? 1 : 0);
  });

  it("gives the overlay page one transparent full-window style rule before its module script", async () => {
    const { document } = new JSDOM(await read(fileOf("overlayPage"))).window;
    const [style, ...others] = [...document.querySelectorAll("style")];
    expect(others).toEqual([]);
    expect(style?.parentElement).toBe(document.head);
    const normalized = (style?.textContent ?? "").replace(/\s+/g, " ").trim();
    expect(normalized).toBe(
      "html, body, #root { width: 100%; height: 100%; margin: 0; padding: 0; background: transparent !important; overflow: hidden; }",
    );
    const script = document.querySelector('script[type="module"]');
    expect(script).not.toBeNull();
    expect(style!.compareDocumentPosition(script!) & 4 /* DOCUMENT_POSITION_FOLLOWING */).toBeTruthy();
  });

  it("emits the audio worklet as one self-contained classic script that registers pcm-processor", async () => {
    const code = await read(fileOf("worklet"));
    expect(code).toContain('registerProcessor("pcm-processor"');
    // A worklet module has no page around it: no imports, no exports, nothing of the UI.
    expect(code).not.toMatch(/(?:^|[;\n}])\s*(?:import|export)\b/);
    expect(code).not.toMatch(/react|document\.|window\./i);
  });

  it("emits the 128x128 RGBA logo and only the main module refers to it", async () => {
    const png = await readFile(path.join(outDir, fileOf("logo")));
    expect(png.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
    expect(png.subarray(12, 16).toString("latin1")).toBe("IHDR");
    expect([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]]).toEqual([128, 128, 8, 6]);

    const logoUrl = `/${fileOf("logo")}`;
    const referring: Role[] = [];
    for (const role of ["shared", "main", "runtime", "compact", "overlay", "meeting", "stylesheet"] as const) {
      if ((await read(fileOf(role))).includes(logoUrl)) referring.push(role);
    }
    expect(referring).toEqual(["main"]);
  });
});
