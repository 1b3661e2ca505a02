import { afterEach, describe, expect, it, vi } from "vitest";
import { minimize, maximize, close } from ".";
import { installNativeShell, removeNativeShell } from "../../test/support/fake-native-shell";

afterEach(() => {
  removeNativeShell();
});

// Waits until Node has reported any rejection left unhandled by now.
function unhandledRejectionsDuring(run: () => void): Promise<unknown[]> {
  const seen: unknown[] = [];
  const record = (reason: unknown) => seen.push(reason);
  process.on("unhandledRejection", record);
  run();
  return new Promise((resolve) =>
    setTimeout(() => {
      process.off("unhandledRejection", record);
      resolve(seen);
    }, 0),
  );
}

describe("current window operations when the native operation fails", () => {
  it.each([
    ["minimize", minimize, "plugin:window|minimize"],
    ["maximize", maximize, "plugin:window|toggle_maximize"],
    ["close", close, "plugin:window|close"],
  ] as const)("%s logs the failure and leaves no unhandled rejection", async (_name, call, command) => {
    installNativeShell("main").fail(command, "window 'main' no longer exists");
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});

    const unhandled = await unhandledRejectionsDuring(() => expect(call()).toBeUndefined());

    expect(unhandled).toEqual([]);
    expect(logged).toHaveBeenCalledWith(expect.stringContaining("failed"), "window 'main' no longer exists");
  });
});
