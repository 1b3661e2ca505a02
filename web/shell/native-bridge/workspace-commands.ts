// Wrappers for the native workspace commands: the trusted backend origin, the
// workspace credential, stream tickets, the workspace status, enrollment and
// the recognition test clip. They are not part of the NativeBridge object
// (whose names are fixed); the voice runtime's workspace module and the
// workspace pages call them. None answers for a plain browser: the callers
// decide what a preview gets.

import type { CommandArgs } from "./generated/command-contract";
import { invoke } from "./primitives";

/** Sets the trusted origin (interactive: through the native trust dialog); the normalised origin. */
export function setTrustedBackendUrl(value: string, interactive: boolean): Promise<string> {
  return invoke<string>("set_trusted_backend_url", {
    value,
    interactive,
  } satisfies CommandArgs["set_trusted_backend_url"]);
}

export function hasWorkspaceTokenNative(): Promise<boolean> {
  return invoke<boolean>("has_workspace_token", {} satisfies CommandArgs["has_workspace_token"]);
}

export async function setWorkspaceTokenNative(token: string): Promise<void> {
  await invoke("set_workspace_token", { token } satisfies CommandArgs["set_workspace_token"]);
}

export async function deleteWorkspaceTokenNative(): Promise<void> {
  await invoke("delete_workspace_token", {} satisfies CommandArgs["delete_workspace_token"]);
}

export function requestWorkspaceStreamTicket(baseUrl: string): Promise<string> {
  return invoke<string>("request_workspace_stream_ticket", {
    baseUrl,
  } satisfies CommandArgs["request_workspace_stream_ticket"]);
}

export function getWorkspaceStatus(baseUrl: string): Promise<Record<string, unknown>> {
  return invoke<Record<string, unknown>>("get_workspace_status", {
    baseUrl,
  } satisfies CommandArgs["get_workspace_status"]);
}

/** What enrollment answers: the workspace as the backend sent it. */
export interface EnrolledWorkspace {
  readonly name: string;
  readonly role: string;
  readonly user_id: string;
  readonly user_name: string;
}

export function enrollWorkspaceNative(args: CommandArgs["enroll_workspace"]): Promise<EnrolledWorkspace> {
  const { baseUrl, inviteCode, userName, deviceLabel } = args;
  return invoke<EnrolledWorkspace>("enroll_workspace", {
    baseUrl,
    inviteCode,
    userName,
    deviceLabel,
  } satisfies CommandArgs["enroll_workspace"]);
}

/** The built-in test clip as standard base64. */
export function getTestAudioB64(): Promise<string> {
  return invoke<string>("get_test_audio_b64", {} satisfies CommandArgs["get_test_audio_b64"]);
}
