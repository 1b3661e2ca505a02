import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  ensureMicrophonePermission,
  openPrivacySettings,
  readPermissionSnapshot,
  requestAccessibilityPermission,
  requestInputMonitoringPermission,
  requestMicrophoneAccess,
  type PermissionSnapshot,
} from ".";
import { installNativeShell, removeNativeShell, type FakeNativeShell } from "../../test/support/fake-native-shell";

function setNavigator(key: "permissions" | "mediaDevices", value: unknown): void {
  Object.defineProperty(navigator, key, { value, configurable: true });
}

function microphoneQueryAnswers(state: unknown): void {
  setNavigator("permissions", { query: vi.fn(async () => ({ state })) });
}

let shell: FakeNativeShell;

beforeEach(() => {
  shell = installNativeShell("main");
  microphoneQueryAnswers("granted");
});

afterEach(() => {
  removeNativeShell();
  setNavigator("permissions", undefined);
  setNavigator("mediaDevices", undefined);
});

describe("readPermissionSnapshot", () => {
  it.each([
    [{ postEvent: true, listenEvent: true, axTrusted: true }, "granted", "granted"],
    [{ postEvent: false, listenEvent: true, axTrusted: true }, "granted", "granted"],
    [{ postEvent: true, listenEvent: false, axTrusted: false }, "denied", "denied"],
    [{ postEvent: true, listenEvent: true }, "granted", "granted"],
    [{ postEvent: false, listenEvent: true, axTrusted: "yes" }, "granted", "denied"],
    [{ listenEvent: 1 }, "unknown", "unknown"],
    [null, "unknown", "unknown"],
  ])("reads %j as input monitoring %s and accessibility %s", async (preflight, inputMonitoring, accessibility) => {
    shell.answer("get_macos_permissions", preflight);
    await expect(readPermissionSnapshot()).resolves.toEqual({ microphone: "granted", inputMonitoring, accessibility });
    expect(shell.calls).toEqual([{ command: "get_macos_permissions", args: {} }]);
  });

  it("answers unknown for the native permissions when the check fails or there is no native side", async () => {
    shell.fail("get_macos_permissions", "boom");
    const unknown = { microphone: "granted", inputMonitoring: "unknown", accessibility: "unknown" };
    await expect(readPermissionSnapshot()).resolves.toEqual(unknown);
    removeNativeShell();
    await expect(readPermissionSnapshot()).resolves.toEqual(unknown);
  });

  it.each([
    ["granted", "granted"],
    ["denied", "denied"],
    ["prompt", "prompt"],
    ["limited", "unknown"],
    [undefined, "unknown"],
  ])("passes the microphone state %s on as %s", async (state, expected) => {
    microphoneQueryAnswers(state);
    shell.answer("get_macos_permissions", { postEvent: true, listenEvent: true, axTrusted: true });
    expect((await readPermissionSnapshot()).microphone).toBe(expected);
  });

  it("treats a failed or missing microphone query as unknown", async () => {
    setNavigator("permissions", { query: vi.fn(async () => Promise.reject(new TypeError("microphone"))) });
    expect((await readPermissionSnapshot()).microphone).toBe("unknown");
    setNavigator("permissions", undefined);
    expect((await readPermissionSnapshot()).microphone).toBe("unknown");
  });
});

describe("requests", () => {
  it("opens an audio capture, stops every track and answers granted", async () => {
    const tracks = [{ stop: vi.fn() }, { stop: vi.fn() }];
    const getUserMedia = vi.fn(async () => ({ getTracks: () => tracks }));
    setNavigator("mediaDevices", { getUserMedia });
    await expect(requestMicrophoneAccess()).resolves.toBe("granted");
    expect(getUserMedia).toHaveBeenCalledWith({ audio: true, video: false });
    for (const track of tracks) expect(track.stop).toHaveBeenCalledOnce();
  });

  it.each([
    ["NotAllowedError", "denied"],
    ["NotFoundError", "unknown"],
    ["AbortError", "unknown"],
  ])("answers a capture failing with %s as %s", async (name, expected) => {
    setNavigator("mediaDevices", { getUserMedia: vi.fn(async () => Promise.reject(new DOMException("no", name))) });
    await expect(requestMicrophoneAccess()).resolves.toBe(expected);
  });

  it("answers unknown without a media-capture interface", async () => {
    await expect(requestMicrophoneAccess()).resolves.toBe("unknown");
  });

  it.each([
    [requestAccessibilityPermission, "request_accessibility_access"],
    [requestInputMonitoringPermission, "request_listen_event_access"],
  ] as const)("%o asks %s again and fails when the command fails", async (request, command) => {
    shell.answer(command, true);
    await expect(request()).resolves.toBe("granted");
    shell.answer(command, false);
    await expect(request()).resolves.toBe("denied");
    shell.fail(command, "gone");
    await expect(request()).rejects.toBe("gone");
    expect(shell.commands()).toEqual([command, command, command]);
  });

  it("opens the settings of the kind and passes the native refusal on", async () => {
    await openPrivacySettings("accessibility");
    expect(shell.calls).toEqual([{ command: "open_macos_privacy_settings", args: { kind: "accessibility" } }]);
    shell.fail("open_macos_privacy_settings", "无法打开系统设置: no desktop settings program is installed");
    await expect(openPrivacySettings("microphone")).rejects.toBe(
      "无法打开系统设置: no desktop settings program is installed",
    );
  });
});

describe("ensureMicrophonePermission", () => {
  const snapshot = (microphone: PermissionSnapshot["microphone"]): PermissionSnapshot => ({
    microphone,
    inputMonitoring: "granted",
    accessibility: "denied",
  });

  it.each(["granted", "denied"] as const)("does not ask when the microphone is %s", async (state) => {
    const requestMicrophone = vi.fn(async () => "granted" as const);
    await expect(ensureMicrophonePermission({ read: async () => snapshot(state), requestMicrophone })).resolves.toEqual(
      snapshot(state),
    );
    expect(requestMicrophone).not.toHaveBeenCalled();
  });

  it.each(["prompt", "unknown"] as const)("asks when the microphone is %s and keeps the answer", async (state) => {
    const requestMicrophone = vi.fn(async () => "denied" as const);
    await expect(ensureMicrophonePermission({ read: async () => snapshot(state), requestMicrophone })).resolves.toEqual(
      snapshot("denied"),
    );
    expect(requestMicrophone).toHaveBeenCalledOnce();
  });

  it("reads the real snapshot and asks the web view by default", async () => {
    microphoneQueryAnswers("prompt");
    shell.answer("get_macos_permissions", { postEvent: true, listenEvent: true, axTrusted: true });
    setNavigator("mediaDevices", { getUserMedia: vi.fn(async () => ({ getTracks: () => [] })) });
    await expect(ensureMicrophonePermission()).resolves.toEqual({
      microphone: "granted",
      inputMonitoring: "granted",
      accessibility: "granted",
    });
  });
});
