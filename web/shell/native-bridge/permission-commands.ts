// Wrappers for the native permission checks. They are not part of the
// NativeBridge object (whose names are fixed); the voice runtime's permission
// module is their one caller.

import type { CommandArgs } from "./generated/command-contract";
import { invoke } from "./primitives";

/** The three input checks: {"postEvent", "listenEvent", "axTrusted"}. */
export function getMacosPermissions(): Promise<unknown> {
  return invoke("get_macos_permissions", {} satisfies CommandArgs["get_macos_permissions"]);
}

export function requestAccessibilityAccess(): Promise<unknown> {
  return invoke("request_accessibility_access", {} satisfies CommandArgs["request_accessibility_access"]);
}

export function requestListenEventAccess(): Promise<unknown> {
  return invoke("request_listen_event_access", {} satisfies CommandArgs["request_listen_event_access"]);
}

export async function openMacosPrivacySettings(kind: string): Promise<void> {
  await invoke("open_macos_privacy_settings", { kind } satisfies CommandArgs["open_macos_privacy_settings"]);
}
