import path from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

const webRoot = path.dirname(fileURLToPath(import.meta.url));

// Two builds share this configuration and one output folder. The main page
// is built on React ("client"); the overlay and meeting pages, which need a
// small fraction of what the main page does, are built a second time on
// Preact's React-compatible layer ("compact"), so that those two windows load
// a few kilobytes of component runtime instead of React's renderer.
//
// Client build: the shared module "index" (React, the component library's
// runtime, web/shell and the meeting window's component), "recorder"
// (web/runtime) and the main page's entry chunk.
// Compact build: the shared module "compact" (Preact's compatibility layer,
// web/shell, the meeting window and the two runtime guards the meeting window
// uses), the overlay's entry chunk (the overlay view and the voice runtime:
// only the overlay runs it) and the meeting window's entry script.
// Chunks are assigned by module path so the output keeps the same shape as
// code is added. Only script and style modules are assigned: an image stays
// with the module that imports it (the logo URL belongs to the main page). A
// package module that only the main page's own code reaches (an icon of one
// page) stays in the main page's chunk.
const sharedFolders = ["shell", "meeting"];
const sharedModules = ["runtime/guards/confirm.ts", "runtime/guards/durability.ts"];
const runtimeFolders = ["runtime"];
const mainPageFolders = ["app", "pages"];
const mainPageEntry = "main.tsx";
const codeModule = /\.(?:[cm]?[jt]sx?|css)$/;

type ModuleInfoOf = (
  id: string,
) => { readonly importers: readonly string[]; readonly dynamicImporters: readonly string[] } | null;

function sourcePath(id: string): string {
  return id.split("?", 1)[0] ?? id;
}

function folderOf(file: string): string | undefined {
  const relative = path.relative(webRoot, file);
  if (relative.startsWith("..") || path.isAbsolute(relative)) return undefined;
  return relative.split(path.sep)[0] ?? "";
}

// Whether every way into the module starts in the main page's own code.
function onlyMainPageReaches(id: string, info: ModuleInfoOf, seen: Map<string, boolean>): boolean {
  const known = seen.get(id);
  if (known !== undefined) return known;
  // A cycle back to this module adds no new way in.
  seen.set(id, true);
  const file = sourcePath(id);
  let answer: boolean;
  if (!file.includes("/node_modules/")) {
    const folder = folderOf(file);
    answer = folder === mainPageEntry || (folder !== undefined && mainPageFolders.includes(folder));
  } else {
    const module = info(id);
    const importers = module === null ? [] : [...module.importers, ...module.dynamicImporters];
    answer = importers.length > 0 && importers.every((importer) => onlyMainPageReaches(importer, info, seen));
  }
  seen.set(id, answer);
  return answer;
}

function chunkForModule(id: string, meta: { getModuleInfo: ModuleInfoOf }): string | undefined {
  const file = sourcePath(id);
  if (file.includes("/node_modules/"))
    return onlyMainPageReaches(id, meta.getModuleInfo, new Map()) ? undefined : "index";
  if (!codeModule.test(file)) return undefined;
  const folder = folderOf(file);
  if (folder === undefined) return undefined;
  if (sharedFolders.includes(folder) || sharedModules.includes(path.relative(webRoot, file).split(path.sep).join("/")))
    return "index";
  if (runtimeFolders.includes(folder)) return "recorder";
  return undefined;
}

// The compact build has two pages: what both load is shared, the rest stays
// in its page's entry chunk (the voice runtime with the overlay).
function compactChunkForModule(id: string): string | undefined {
  const file = sourcePath(id);
  if (file.includes("/node_modules/")) return "compact";
  if (!codeModule.test(file)) return undefined;
  const folder = folderOf(file);
  if (folder === undefined) return undefined;
  if (sharedFolders.includes(folder) || sharedModules.includes(path.relative(webRoot, file).split(path.sep).join("/")))
    return "compact";
  return undefined;
}

// React's module names, as the compact build resolves them.
const preactFor: Record<string, string> = {
  react: "preact/compat",
  "react-dom": "preact/compat",
  "react-dom/client": "preact/compat/client",
  "react/jsx-runtime": "preact/jsx-runtime",
  "react/jsx-dev-runtime": "preact/jsx-dev-runtime",
};

// The same for the tests of the compact build's pages: "react" is a module
// of the tests' own that adds act() (from Preact's test utilities) to the
// compatibility layer.
const compactPageTests = ["overlay/**/*.test.{ts,tsx}", "meeting/**/*.test.{ts,tsx}"];
const testExclude = ["node_modules/**", "dist/**"];
const preactForTests = Object.entries({
  ...preactFor,
  react: path.resolve(webRoot, "test/support/react-on-preact.js"),
}).map(([name, target]) => ({ find: new RegExp(`^${name.replace("/", "\\/")}$`), replacement: target }));

function preactInCompactBuild(): Plugin {
  return {
    name: "murla:preact-in-compact-build",
    enforce: "pre",
    applyToEnvironment: (environment) => environment.name === "compact",
    async resolveId(source, importer, options) {
      const target = preactFor[source];
      if (target === undefined) return null;
      return this.resolve(target, importer, { ...options, skipSelf: true });
    },
  };
}

const output = (manualChunks: (id: string, meta: { getModuleInfo: ModuleInfoOf }) => string | undefined) => ({
  manualChunks,
  entryFileNames: "assets/[name]-[hash].js",
  chunkFileNames: "assets/[name]-[hash].js",
  assetFileNames: (asset: { names: readonly string[] }) =>
    // The single extracted stylesheet belongs to the shared module.
    asset.names.includes("style.css") ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]",
});

export default defineConfig({
  root: webRoot,
  base: "/",
  plugins: [preactInCompactBuild(), react(), tailwindcss()],
  // Audio worklet modules ("pcm-processor"): each is built into one file of
  // its own with everything it needs inlined, served from the app's origin
  // (the page's content-security policy refuses data: and blob: worklets).
  worker: {
    format: "iife",
    rollupOptions: { output: { entryFileNames: "assets/[name]-[hash].js" } },
  },
  build: {
    outDir: "dist",
    assetsInlineLimit: 0,
    // One stylesheet for all three pages; Vite links it from every entry page
    // (both builds produce the same file).
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  environments: {
    client: {
      build: {
        emptyOutDir: true,
        rollupOptions: {
          input: { main: path.resolve(webRoot, "index.html") },
          output: output(chunkForModule),
        },
      },
    },
    compact: {
      consumer: "client",
      build: {
        // The client build has emptied the folder; this one adds its pages.
        emptyOutDir: false,
        rollupOptions: {
          input: {
            overlay: path.resolve(webRoot, "overlay.html"),
            meeting: path.resolve(webRoot, "meeting.html"),
          },
          output: output(compactChunkForModule),
        },
      },
    },
  },
  builder: {
    // One after the other: the second writes into the folder the first emptied.
    async buildApp(builder) {
      await builder.build(builder.environments.client!);
      await builder.build(builder.environments.compact!);
    },
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./test/support/setup.ts"],
    exclude: testExclude,
    // The overlay's and the meeting window's tests run on the layer those
    // pages ship on (Preact's compatibility layer, as in the compact build);
    // every other test on React, as the main page.
    projects: [
      {
        extends: true,
        // The configuration's exclusions are added to the project's.
        test: { name: "react", include: ["**/*.test.{ts,tsx}"], exclude: compactPageTests },
      },
      {
        extends: true,
        resolve: { alias: preactForTests },
        test: {
          name: "compact",
          include: compactPageTests,
          // Its pages have no benchmarks; the others' run on React.
          benchmark: { include: [] },
          // Package modules that import React are transformed like the
          // sources, so that they too get the compatibility layer.
          server: { deps: { inline: [/\/node_modules\/lucide-react\//] } },
        },
      },
    ],
  },
});
