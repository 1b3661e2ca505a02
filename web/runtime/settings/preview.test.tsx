import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { removeNativeShell } from "../../test/support/fake-native-shell";

// In a plain browser the facade answers from its in-memory settings map and
// fixed values. The map lives as long as the page, so each test loads a fresh
// copy of the modules, as a page reload does.
type Settings = typeof import(".");

async function freshSettings(): Promise<Settings> {
  vi.resetModules();
  return import(".");
}

function setPageAddress(search: string): void {
  window.history.replaceState(null, "", `/index.html${search}`);
}

let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  removeNativeShell();
  setPageAddress("");
  consoleError = vi.spyOn(console, "error");
});

afterEach(() => {
  // Nothing in the preview is a failure.
  expect(consoleError).not.toHaveBeenCalled();
  setPageAddress("");
});

describe("settings in a plain browser", () => {
  it("reads the defaults table for keys nothing was written to", async () => {
    const { getSetting } = await freshSettings();
    await expect(getSetting("aiEnabled", false)).resolves.toBe(true);
    await expect(getSetting("overlayWidth", "medium")).resolves.toBe("short");
    await expect(getSetting("logRetentionDays", 7)).resolves.toBe(30);
    await expect(getSetting("hotwordLearning", {})).resolves.toBeNull();
    await expect(getSetting("textReplacements", [])).resolves.toEqual([]);
  });

  it("reads back what was written, by the same read rule", async () => {
    const { getSetting, setSetting } = await freshSettings();
    await setSetting("logRetentionDays", 15);
    await expect(getSetting("logRetentionDays", 30)).resolves.toBe(15);
    await setSetting("logRetentionDays", "15");
    await expect(getSetting("logRetentionDays", 30)).resolves.toBe(30);
    await setSetting("customThemeActive", { theme_1: true });
    await expect(getSetting("customThemeActive", {})).resolves.toEqual({ theme_1: true });
  });

  it("forgets what was written when the page loads again", async () => {
    const first = await freshSettings();
    await first.setSetting("selectedMic", "usb-mic");
    await expect(first.getSetting("selectedMic", "")).resolves.toBe("usb-mic");
    const reloaded = await freshSettings();
    await expect(reloaded.getSetting("selectedMic", "usb-mic")).resolves.toBe("");
  });

  it("reads the theme from the page address, else light, and a fixed onboarding version", async () => {
    const { getSetting, setSetting } = await freshSettings();
    await expect(getSetting("theme", "system")).resolves.toBe("light");
    setPageAddress("?theme=dark");
    await expect(getSetting("theme", "system")).resolves.toBe("dark");
    await setSetting("onboardingVersion", "1.2.3");
    await expect(getSetting("onboardingVersion", "")).resolves.toBe("0.0.77");
  });

  it("has an empty history and zero totals, and accepts history writes", async () => {
    const settings = await freshSettings();
    await expect(settings.listHistory({ limit: 100 })).resolves.toEqual([]);
    await expect(settings.countHistory()).resolves.toBe(0);
    await expect(settings.getStats()).resolves.toEqual({ totalDurationSec: 0, totalChars: 0 });
    await expect(settings.addHistoryRecord({ id: "r1", charCount: 3 })).resolves.toBeUndefined();
    await expect(settings.setHistoryFavorite("r1", true)).resolves.toBeUndefined();
    await expect(settings.deleteHistoryRecord("r1")).resolves.toBeUndefined();
    await expect(settings.listHistory()).resolves.toEqual([]);
  });
});
