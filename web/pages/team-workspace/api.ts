// The workspace HTTP client of the team pages. Member reads with the stored
// credential go through the native command, so the stored token never enters
// the web UI; the status read with a freshly typed token and every
// administrator request are made from here, each to the one origin that
// endpoint resolution accepts for the base URL.

import { apiProfileFor, resolveApiEndpoints } from "../../runtime/stream";
import { getWorkspaceStatus } from "../../shell/native-bridge";

/** One provider's state as the backend reports it. */
export interface ProviderStatus {
  readonly enabled: boolean;
  readonly provider_label: string;
  readonly model: string;
  readonly last_test_status: string;
}

/** The page's view of both providers. */
export interface Providers {
  readonly asr: ProviderStatus;
  readonly llm: ProviderStatus;
}

export interface WorkspaceStatus {
  readonly workspace?: { readonly name?: string; readonly role?: string; readonly user_name?: string };
  readonly providers?: { readonly asr?: ProviderStatus; readonly llm?: ProviderStatus };
  readonly capabilities?: { readonly asr?: boolean; readonly llm?: boolean };
}

export interface ProvidersReply {
  readonly asr?: ProviderStatus;
  readonly llm?: ProviderStatus;
  readonly ok?: boolean;
}

export interface Invite {
  readonly invite_id: string;
  readonly label: string;
  readonly use_count: number;
  readonly max_uses: number;
  readonly expires_at: number;
  readonly revoked: boolean;
  readonly code?: string;
}

export interface MemberDevice {
  readonly credential_id: string;
  readonly user_name: string;
  readonly device_label: string;
  readonly revoked: boolean;
  readonly last_used_at?: number | string | null;
}

/** The administrator's credentials of one action; never stored. */
export interface AdminCredentials {
  readonly userName: string;
  readonly password: string;
}

/** One provider form as typed. */
export interface ProviderForm {
  readonly provider: string;
  readonly endpoint: string;
  readonly model: string;
  readonly apiKey: string;
}

export interface ProviderForms {
  readonly asr: ProviderForm & { readonly language?: string };
  readonly llm: ProviderForm;
}

export const DEFAULT_PROVIDER = "openai-compatible";
const LLM_TIMEOUT_SEC = 15;

const blank = (text: string) => text.trim() === "";

/** The body of the configure and test requests: a provider is sent only when something of it was typed. */
export function providerPayload(forms: ProviderForms): Record<string, Record<string, unknown>> {
  const { asr, llm } = forms;
  const typed = (form: ProviderForm) => !blank(form.endpoint) || !blank(form.model) || !blank(form.apiKey);
  return {
    asr: typed(asr)
      ? {
          provider: asr.provider,
          endpoint: asr.endpoint,
          model: asr.model,
          language: asr.language ?? "",
          api_key: asr.apiKey,
        }
      : {},
    llm: typed(llm)
      ? {
          provider: llm.provider,
          endpoint: llm.endpoint,
          model: llm.model,
          timeout_sec: LLM_TIMEOUT_SEC,
          api_key: llm.apiKey,
        }
      : {},
  };
}

/**
 * The Basic credential of user name and password. Encoded from UTF-8, so
 * names and passwords outside Latin-1 work (`btoa` alone throws on them).
 */
export function basicAuthorization({ userName, password }: AdminCredentials): string {
  const bytes = new TextEncoder().encode(`${userName}:${password}`);
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return `Basic ${btoa(binary)}`;
}

/** The origin requests go to: the base URL as endpoint resolution accepts it, its own host the only allowed one. */
export function workspaceHttpBase(baseUrl: string): string {
  let host = "";
  try {
    host = new URL(baseUrl.trim()).hostname;
  } catch {
    // resolveApiEndpoints reports the address.
  }
  return resolveApiEndpoints({ baseUrl, profile: apiProfileFor(baseUrl.trim()), allowedHosts: host ? [host] : [] })
    .httpBaseUrl;
}

interface RequestOptions {
  readonly method: "GET" | "POST" | "DELETE";
  readonly authorization: string;
  readonly body?: unknown;
  /** Read the reply as JSON (all but the DELETE requests). */
  readonly json?: boolean;
}

async function workspaceRequest(baseUrl: string, path: string, options: RequestOptions): Promise<unknown> {
  const headers: Record<string, string> = { Authorization: options.authorization };
  if (options.body !== undefined) headers["Content-Type"] = "application/json";
  const init: RequestInit = { method: options.method, headers };
  if (options.method === "GET") init.cache = "no-store";
  if (options.body !== undefined) init.body = JSON.stringify(options.body);
  const response = await fetch(`${workspaceHttpBase(baseUrl)}${path}`, init);
  if (response.status < 200 || response.status > 299)
    throw new Error(`Murla workspace API failed: HTTP ${response.status}`);
  return options.json === false ? undefined : response.json();
}

/**
 * The workspace status: without a token, through the native command with the
 * stored credential; with a typed token, asked directly once with it.
 */
export async function fetchWorkspaceStatus(baseUrl: string, token?: string): Promise<WorkspaceStatus> {
  if (token === undefined) return (await getWorkspaceStatus(baseUrl)) as WorkspaceStatus;
  const text = token.trim();
  if (text === "") throw "请先输入团队访问令牌";
  return (await workspaceRequest(baseUrl, "/api/v1/workspace/status", {
    method: "GET",
    authorization: `Bearer ${text}`,
  })) as WorkspaceStatus;
}

const admin = (credentials: AdminCredentials) => basicAuthorization(credentials);

export async function configureProviders(
  baseUrl: string,
  credentials: AdminCredentials,
  forms: ProviderForms,
): Promise<ProvidersReply> {
  return (await workspaceRequest(baseUrl, "/api/v1/admin/providers/configure", {
    method: "POST",
    authorization: admin(credentials),
    body: providerPayload(forms),
  })) as ProvidersReply;
}

export async function testProviders(
  baseUrl: string,
  credentials: AdminCredentials,
  forms: ProviderForms,
): Promise<ProvidersReply> {
  return (await workspaceRequest(baseUrl, "/api/v1/admin/providers/test", {
    method: "POST",
    authorization: admin(credentials),
    body: providerPayload(forms),
  })) as ProvidersReply;
}

export async function testSavedProviders(baseUrl: string, credentials: AdminCredentials): Promise<ProvidersReply> {
  return (await workspaceRequest(baseUrl, "/api/v1/admin/providers/test-saved", {
    method: "POST",
    authorization: admin(credentials),
  })) as ProvidersReply;
}

export async function createInvite(
  baseUrl: string,
  credentials: AdminCredentials,
  label: string,
  expiresInSeconds: number,
  maxUses: number,
): Promise<Invite> {
  return (await workspaceRequest(baseUrl, "/api/v1/admin/invites", {
    method: "POST",
    authorization: admin(credentials),
    body: { label: label.trim(), expires_in_seconds: expiresInSeconds, max_uses: maxUses },
  })) as Invite;
}

function listOf<T>(reply: unknown, key: string): T[] {
  const list = reply !== null && typeof reply === "object" ? (reply as Record<string, unknown>)[key] : undefined;
  return Array.isArray(list) ? (list as T[]) : [];
}

export async function listInvites(baseUrl: string, credentials: AdminCredentials): Promise<Invite[]> {
  return listOf<Invite>(
    await workspaceRequest(baseUrl, "/api/v1/admin/invites", { method: "GET", authorization: admin(credentials) }),
    "invites",
  );
}

export async function listMembers(baseUrl: string, credentials: AdminCredentials): Promise<MemberDevice[]> {
  return listOf<MemberDevice>(
    await workspaceRequest(baseUrl, "/api/v1/admin/members", { method: "GET", authorization: admin(credentials) }),
    "members",
  );
}

async function adminDelete(
  baseUrl: string,
  credentials: AdminCredentials,
  collection: "invites" | "members",
  id: string,
): Promise<void> {
  await workspaceRequest(baseUrl, `/api/v1/admin/${collection}/${encodeURIComponent(id)}`, {
    method: "DELETE",
    authorization: admin(credentials),
    json: false,
  });
}

export function revokeInvite(baseUrl: string, credentials: AdminCredentials, inviteId: string): Promise<void> {
  return adminDelete(baseUrl, credentials, "invites", inviteId);
}

export function removeMember(baseUrl: string, credentials: AdminCredentials, credentialId: string): Promise<void> {
  return adminDelete(baseUrl, credentials, "members", credentialId);
}
