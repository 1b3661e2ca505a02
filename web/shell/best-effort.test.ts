import { describe, expect, it, vi } from "vitest";

import { ignoreFailure } from "./best-effort";

describe("ignoreFailure", () => {
  it.each([
    ["a step that succeeds", () => 1],
    [
      "a step that throws",
      () => {
        throw new Error("gone");
      },
    ],
    ["a step that rejects", () => Promise.reject(new Error("gone"))],
  ])("runs %s and settles without a value", async (_label, step) => {
    const work = vi.fn(step);
    await expect(ignoreFailure(work)).resolves.toBeUndefined();
    expect(work).toHaveBeenCalledTimes(1);
  });

  it("settles only once the step has", async () => {
    let finish!: () => void;
    let settled = false;
    const done = ignoreFailure(() => new Promise<void>((resolve) => (finish = resolve))).then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    finish();
    await done;
    expect(settled).toBe(true);
  });
});
