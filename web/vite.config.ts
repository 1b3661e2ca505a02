import path from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";

const webRoot = path.dirname(fileURLToPath(import.meta.url));

// Every page loads the shared module "index" (React, the component library's
// runtime, web/shell and the meeting window). The main and overlay pages also
// load "recorder" (web/runtime); the two runtime modules the meeting window
// uses (the cancel confirmation and the transcript's durability label) are
// shared instead, so that the meeting window does not load the runtime.
// Everything else stays in its page's entry chunk. Chunks are assigned by
// module path so the output keeps the same shape as code is added. Only script
// and style modules are assigned: an image stays with the module that imports
// it (the logo URL belongs to the main page). A package module that only the
// main page's own code reaches (an icon of one page) stays in the main page's
// chunk: the overlay and meeting windows do not load it.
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

export default defineConfig({
  root: webRoot,
  base: "/",
  plugins: [react(), tailwindcss()],
  // Audio worklet modules ("pcm-processor"): each is built into one file of
  // its own with everything it needs inlined, served from the app's origin
  // (the page's content-security policy refuses data: and blob: worklets).
  worker: {
    format: "iife",
    rollupOptions: { output: { entryFileNames: "assets/[name]-[hash].js" } },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // One stylesheet for all three pages; Vite links it from every entry page.
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rollupOptions: {
      input: {
        main: path.resolve(webRoot, "index.html"),
        overlay: path.resolve(webRoot, "overlay.html"),
        meeting: path.resolve(webRoot, "meeting.html"),
      },
      output: {
        manualChunks: chunkForModule,
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: (asset) =>
          // The single extracted stylesheet belongs to the shared module.
          asset.names.includes("style.css") ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./test/support/setup.ts"],
    include: ["**/*.test.{ts,tsx}"],
    exclude: ["node_modules/**", "dist/**"],
  },
});
