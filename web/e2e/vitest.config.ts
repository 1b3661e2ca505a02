import { defineConfig } from "vitest/config";

// Browser tests of the built pages (web/dist) in Debian's Chromium, driven by
// playwright-core. Run after the web build. Each file serves the pages and
// starts a Chromium of its own, so files run side by side (as many as
// --maxWorkers allows). The tests of one file run one after the other: run
// concurrently in one browser on two cores, they ran into their time limit.
export default defineConfig({
  test: {
    root: import.meta.dirname,
    include: ["**/*.e2e.ts"],
    environment: "node",
    testTimeout: 90_000,
    hookTimeout: 30_000,
  },
});
