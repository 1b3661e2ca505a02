// The backend origin in effect for this window, the workspace credential as
// the web UI may see it (whether one exists, never its value), and the
// workspace requests that the native side makes with it. Each window holds
// its own copy of the origin.

import {
  deleteWorkspaceTokenNative,
  enrollWorkspaceNative,
  hasWorkspaceTokenNative,
  isNativeRuntime,
  requestRecorderReconnect,
  requestWorkspaceStreamTicket,
  setTrustedBackendUrl,
  setWorkspaceTokenNative,
  storeGet,
  type EnrolledWorkspace,
} from "../../shell/native-bridge";

export type { EnrolledWorkspace } from "../../shell/native-bridge";

/** The built-in origin: the loopback workspace server that scripts/run starts. */
export const defaultBackendBaseUrl = "http://127.0.0.1:8765";

const LOOPBACK_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]"]);

let current = defaultBackendBaseUrl;

function withoutTrailingSlashes(text: string): string {
  return text.replace(/\/+$/, "");
}

/** A query parameter of the page address, or null when it is absent (or there is no page). */
export function queryParameter(name: string): string | null {
  if (typeof window === "undefined") return null;
  return new URLSearchParams(window.location.search).get(name);
}

/** Whether the address's host is a loopback host; an address that does not parse is not. */
export function isLoopbackUrl(url: string): boolean {
  try {
    return LOOPBACK_HOSTS.has(new URL(url).hostname);
  } catch {
    return false;
  }
}

/** The origin in effect (the built-in default until `initBackendBaseUrl` has run). */
export function currentBackendBaseUrl(): string {
  return current;
}

/**
 * Resolves the origin in effect: the stored one when there is one, else the
 * built-in default, which is first registered natively when it is loopback.
 */
export async function initBackendBaseUrl(): Promise<string> {
  const stored = await storeGet("backendBaseUrl");
  const text = typeof stored === "string" ? withoutTrailingSlashes(stored.trim()) : "";
  if (text !== "") {
    current = text;
    return current;
  }
  current = defaultBackendBaseUrl;
  if (isNativeRuntime() && isLoopbackUrl(defaultBackendBaseUrl)) {
    try {
      await setTrustedBackendUrl(defaultBackendBaseUrl, false);
    } catch (error) {
      console.warn("[backend-origin] registering the default origin failed:", error);
    }
  }
  return current;
}

/**
 * Asks the native side to trust the origin (a dialog for remote ones); the
 * answer becomes the origin in effect. When that changes the origin, the
 * voice runtime in the overlay window, which holds its own copy, is told to
 * read it again ("recorder-reconnect"), so the next dictation goes to the
 * new workspace whichever page made the change.
 */
export async function setBackendBaseUrl(value: string): Promise<string> {
  const text = withoutTrailingSlashes(value.trim());
  if (text === "") throw "服务地址不能为空";
  const before = current;
  current = isNativeRuntime() ? await setTrustedBackendUrl(text, true) : text;
  if (current !== before) {
    // The origin is stored either way; a lost notice must not turn the change into a failure.
    await requestRecorderReconnect().catch((error: unknown) =>
      console.warn("[backend-origin] telling the voice runtime failed:", error),
    );
  }
  return current;
}

/** The main window asks for enrollment while the origin in effect is remote. */
export function isTeamEnrollmentRequired(): boolean {
  if (!isNativeRuntime()) {
    const preview = queryParameter("teamEnrollment");
    if (preview !== null) return preview === "1" || preview === "true";
  }
  return !isLoopbackUrl(current);
}

export function hasWorkspaceToken(): Promise<boolean> {
  if (!isNativeRuntime()) return Promise.resolve(queryParameter("workspaceToken") === "1");
  return hasWorkspaceTokenNative();
}

export async function setWorkspaceToken(token: string): Promise<void> {
  const text = token.trim();
  if (text === "") throw "团队访问令牌不能为空";
  if (isNativeRuntime()) await setWorkspaceTokenNative(text);
}

export async function deleteWorkspaceToken(): Promise<void> {
  if (isNativeRuntime()) await deleteWorkspaceTokenNative();
}

/** A fresh stream ticket for one streaming connection. */
export function requestStreamTicket(baseUrl: string): Promise<string> {
  return requestWorkspaceStreamTicket(baseUrl);
}

export interface EnrollmentRecord {
  readonly baseUrl: string;
  readonly inviteCode: string;
  readonly userName: string;
  readonly deviceLabel: string;
}

/** Enrolls this device with an invite code; the native side keeps the credential. */
export function enrollWorkspace(record: EnrollmentRecord): Promise<EnrolledWorkspace> {
  const args = {
    baseUrl: withoutTrailingSlashes(record.baseUrl.trim()),
    inviteCode: record.inviteCode.trim().toUpperCase(),
    userName: record.userName.trim(),
    deviceLabel: record.deviceLabel.trim(),
  };
  if (!isNativeRuntime()) {
    return Promise.resolve({
      name: "Murla 预览团队",
      role: "member",
      user_id: "preview-member",
      user_name: args.userName,
    });
  }
  return enrollWorkspaceNative(args);
}
