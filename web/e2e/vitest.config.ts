import { defineConfig } from "vitest/config";

// Browser tests of the built pages (web/dist) in Debian's Chromium, driven by
// playwright-core. Run after the web build.
export default defineConfig({
  test: {
    root: import.meta.dirname,
    include: ["**/*.e2e.ts"],
    environment: "node",
    testTimeout: 90_000,
    hookTimeout: 30_000,
    fileParallelism: false,
  },
});
