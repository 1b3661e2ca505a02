import path from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";

const webRoot = path.dirname(fileURLToPath(import.meta.url));

// Every page loads the shared module "index" (React, the component library's
// runtime, web/shell and the meeting window). The main and overlay pages also
// load "recorder" (web/runtime). Everything else stays in its page's entry
// chunk. Chunks are assigned by module path so the output keeps the same shape
// as code is added. Only script and style modules are assigned: an image stays
// with the module that imports it (the logo URL belongs to the main page).
const sharedFolders = ["shell", "meeting"];
const runtimeFolders = ["runtime"];
const codeModule = /\.(?:[cm]?[jt]sx?|css)$/;

function chunkForModule(id: string): string | undefined {
  const file = id.split("?", 1)[0] ?? id;
  if (file.includes("/node_modules/")) return "index";
  if (!codeModule.test(file)) return undefined;
  const relative = path.relative(webRoot, file);
  if (relative.startsWith("..") || path.isAbsolute(relative)) return undefined;
  const folder = relative.split(path.sep)[0] ?? "";
  if (sharedFolders.includes(folder)) return "index";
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
    setupFiles: ["./test/setup.ts"],
    include: ["**/*.test.{ts,tsx}"],
    exclude: ["node_modules/**", "dist/**"],
  },
});
