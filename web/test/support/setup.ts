import { afterEach, vi } from "vitest";

// Tests that switch to fake timers or spy on globals must not leak into the next one.
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});
