// The permissions dictation needs, as one snapshot: the microphone as the web
// view allows it, and input monitoring and accessibility as the native side
// checks them. Shared by the main window's pages and the voice runtime.

import {
  getMacosPermissions,
  openMacosPrivacySettings,
  requestAccessibilityAccess,
  requestListenEventAccess,
} from "../../shell/native-bridge";

export type PermissionState = "granted" | "denied" | "prompt" | "unknown";

/** "prompt" occurs only for the microphone. */
export interface PermissionSnapshot {
  readonly microphone: PermissionState;
  readonly inputMonitoring: PermissionState;
  readonly accessibility: PermissionState;
}

/** The kinds `openPrivacySettings` accepts; the native side refuses any other. */
export type PrivacySettingsKind = "inputMonitoring" | "accessibility" | "microphone";

function fromFlag(value: unknown): PermissionState {
  if (value === true) return "granted";
  if (value === false) return "denied";
  return "unknown";
}

async function microphoneState(): Promise<PermissionState> {
  try {
    const status = await navigator.permissions.query({ name: "microphone" as PermissionName });
    const state: unknown = status.state;
    return state === "granted" || state === "denied" || state === "prompt" ? state : "unknown";
  } catch {
    return "unknown";
  }
}

/**
 * The snapshot. Without the native side (or when its check fails) input
 * monitoring and accessibility are "unknown".
 */
export async function readPermissionSnapshot(): Promise<PermissionSnapshot> {
  const microphone = await microphoneState();
  let preflight: unknown;
  try {
    preflight = await getMacosPermissions();
  } catch {
    return { microphone, inputMonitoring: "unknown", accessibility: "unknown" };
  }
  const checks = (typeof preflight === "object" && preflight !== null ? preflight : {}) as Record<string, unknown>;
  const accessibility = typeof checks.axTrusted === "boolean" ? checks.axTrusted : checks.postEvent;
  return { microphone, inputMonitoring: fromFlag(checks.listenEvent), accessibility: fromFlag(accessibility) };
}

/** Opens an audio capture and stops it at once: whether the web view allows the microphone. */
export async function requestMicrophoneAccess(): Promise<PermissionState> {
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true, video: false });
    for (const track of stream.getTracks()) track.stop();
    return "granted";
  } catch (error) {
    return (error as { name?: unknown } | null)?.name === "NotAllowedError" ? "denied" : "unknown";
  }
}

/** true is "granted", false "denied"; a failing command rejects with its error text. */
async function requestNative(request: () => Promise<unknown>): Promise<"granted" | "denied"> {
  return (await request()) === true ? "granted" : "denied";
}

/** Asks the native side for accessibility again; rejects with the native error text. */
export function requestAccessibilityPermission(): Promise<PermissionState> {
  return requestNative(requestAccessibilityAccess);
}

/** Asks the native side for input monitoring again; rejects with the native error text. */
export function requestInputMonitoringPermission(): Promise<PermissionState> {
  return requestNative(requestListenEventAccess);
}

/** Opens the desktop's settings for the kind; rejects with the native error text. */
export async function openPrivacySettings(kind: PrivacySettingsKind): Promise<void> {
  await openMacosPrivacySettings(kind);
}

export interface EnsureMicrophoneDependencies {
  readonly read?: () => Promise<PermissionSnapshot>;
  readonly requestMicrophone?: () => Promise<PermissionState>;
}

/**
 * The snapshot with the microphone asked for first when its state is not
 * known yet ("prompt" or "unknown"); a granted or denied microphone is never
 * asked again.
 */
export async function ensureMicrophonePermission(
  dependencies: EnsureMicrophoneDependencies = {},
): Promise<PermissionSnapshot> {
  const read = dependencies.read ?? readPermissionSnapshot;
  const requestMicrophone = dependencies.requestMicrophone ?? requestMicrophoneAccess;
  const snapshot = await read();
  if (snapshot.microphone !== "prompt" && snapshot.microphone !== "unknown") return snapshot;
  return { ...snapshot, microphone: await requestMicrophone() };
}
