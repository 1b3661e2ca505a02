import { defineConfig } from "vitest/config";

// Browser tests of the built pages (web/dist) in Debian's Chromium, driven by
// playwright-core. Run after the web build. Each file serves the pages and
// starts a Chromium of its own, so files run side by side (as many as
// --maxWorkers allows). The tests of one file run one after the other: run
// concurrently in one browser on two cores, they ran into their time limit.
// A test's limit only catches a hang: beside three other test runs (a load of
// about 50) the longest tests took 70 to 90 s, which took 15 to 20 s on a quiet machine.
export default defineConfig({
  test: {
    root: import.meta.dirname,
    include: ["**/*.e2e.ts"],
    environment: "node",
    testTimeout: 180_000,
    hookTimeout: 30_000,
  },
});
