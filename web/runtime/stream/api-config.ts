// The endpoints of the streaming recognition service and the start message.
// Audio and tickets only ever go to the one validated origin: a credential-free
// HTTPS origin on an allowed host, or plain http on a loopback host in the
// development profile. Known public model vendors are refused outright.

import { normalizeStreamEvent, type StreamEvent } from "./events";

export type ApiProfile = "internal" | "development";

/** What `resolveApiEndpoints` is given. */
export interface ApiEndpointInput {
  readonly baseUrl: string;
  /** "internal" when absent. */
  readonly profile?: ApiProfile;
  /** Host names the caller accepts. */
  readonly allowedHosts?: readonly string[];
}

/** The resolved endpoints. */
export interface ApiEndpoints {
  /** The origin without a trailing "/". */
  readonly httpBaseUrl: string;
  readonly streamUrl: string;
  readonly profile: ApiProfile;
  /** The final allow list. */
  readonly allowedHosts: readonly string[];
}

export const STREAM_PATH = "/api/v1/transcription/stream";
export const STREAM_TICKET_PATH = "/api/v1/workspace/stream-ticket";

// The product's own public website and the API hosts of public AI-model
// vendors: the client never streams audio or credentials straight to them.
const BLOCKED_HOSTS: ReadonlySet<string> = new Set([
  "murla.com",
  "www.murla.com",
  "api.openai.com",
  "api.anthropic.com",
  "generativelanguage.googleapis.com",
  "api.mistral.ai",
  "api.cohere.ai",
  "api.groq.com",
  "api.deepseek.com",
  "api.moonshot.cn",
  "dashscope.aliyuncs.com",
  "open.bigmodel.cn",
  "api.x.ai",
  "api.together.xyz",
  "api.perplexity.ai",
]);
// Cloud AI services whose endpoints live under a customer's own sub-domain.
const BLOCKED_HOST_SUFFIXES: readonly string[] = [
  ".openai.azure.com",
  ".cognitiveservices.azure.com",
  "-aiplatform.googleapis.com",
];

const DEVELOPMENT_LOOPBACK_HOSTS: ReadonlySet<string> = new Set(["localhost", "127.0.0.1", "[::1]", "::1"]);
// The host names `URL` reports for loopback origins (IPv6 in brackets).
const LOOPBACK_HOSTNAMES: ReadonlySet<string> = new Set(["localhost", "127.0.0.1", "[::1]"]);

const ORIGIN_ONLY_TEXT = "Murla API base URL must be a credential-free origin without a path or query";

/** Whether audio must never go to this host (an exact entry or a listed suffix). */
export function isBlockedApiHost(host: string): boolean {
  // A fully qualified name with its root dot names the same host (as on the native side).
  const name = host.trim().toLowerCase().replace(/\.+$/, "");
  if (BLOCKED_HOSTS.has(name)) return true;
  return BLOCKED_HOST_SUFFIXES.some((suffix) => name.endsWith(suffix));
}

/** "development" for a loopback address, else "internal" (also for an address that does not parse). */
export function apiProfileFor(url: string): ApiProfile {
  try {
    return LOOPBACK_HOSTNAMES.has(new URL(url).hostname) ? "development" : "internal";
  } catch {
    return "internal";
  }
}

/** Checks that the text is a bare http(s) origin; the parsed URL. */
export function validateApiOrigin(baseUrl: string): URL {
  const text = String(baseUrl ?? "")
    .trim()
    .replace(/\/+$/, "");
  if (text === "") throw new Error("Murla API baseUrl is required");
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    throw new Error(ORIGIN_ONLY_TEXT);
  }
  if (url.protocol !== "https:" && url.protocol !== "http:") {
    throw new Error(`Unsupported Murla API protocol: ${url.protocol}`);
  }
  // "?" and "#" cannot be part of a host, so any in the text mean a query or
  // a fragment, even an empty one that `URL` would not report.
  if (url.username !== "" || url.password !== "" || url.pathname !== "/" || text.includes("?") || text.includes("#")) {
    throw new Error(ORIGIN_ONLY_TEXT);
  }
  return url;
}

/** Validates the origin against the profile and the allow list; the endpoints to use. */
export function resolveApiEndpoints(input: ApiEndpointInput): ApiEndpoints {
  const url = validateApiOrigin(input.baseUrl);
  const host = url.hostname;
  if (isBlockedApiHost(host)) throw new Error(`Blocked host is not allowed for Murla API: ${host}`);
  const profile: ApiProfile = input.profile ?? "internal";
  const developmentLoopback = profile === "development" && DEVELOPMENT_LOOPBACK_HOSTS.has(host);
  if (url.protocol === "http:" && !developmentLoopback) throw new Error("Internal Murla API endpoints must use HTTPS");
  const allowedHosts = (input.allowedHosts ?? [])
    .map((entry) => String(entry).trim().toLowerCase())
    .filter((entry) => entry !== "");
  if (developmentLoopback && !allowedHosts.includes(host)) allowedHosts.push(host);
  if (!allowedHosts.includes(host)) throw new Error(`Murla API host is not allowlisted: ${host}`);
  const httpBaseUrl = url.href.replace(/\/+$/, "");
  const streamUrl = `${url.protocol === "https:" ? "wss:" : "ws:"}//${url.host}${STREAM_PATH}`;
  return { httpBaseUrl, streamUrl, profile, allowedHosts };
}

export type StreamProtocol = "raw-pcm" | "sequenced-pcm-v1";

/** What the client says about itself in the start message. */
export interface StreamClientMeta {
  readonly clientVersion?: unknown;
  readonly platform?: unknown;
  readonly systemLocale?: unknown;
}

/** The application the text is meant for. */
export interface StreamAppContext {
  readonly applicationName?: unknown;
  readonly appId?: unknown;
  readonly bundleId?: unknown;
}

/** Options of the start message (and of `StreamClient.start`). */
export interface StreamStartOptions {
  readonly streamProtocol?: StreamProtocol;
  readonly source?: unknown;
  readonly language?: unknown;
  readonly hotwords?: unknown;
  readonly systemPrompt?: unknown;
  readonly disableAi?: unknown;
  readonly clientMeta?: StreamClientMeta | null;
  readonly appContext?: StreamAppContext | null;
}

/** The "start" command; `session_id` is added by the client. */
export interface StreamStartMessage {
  readonly cmd: "start";
  readonly stream_protocol: StreamProtocol;
  readonly source: string;
  readonly language: string;
  readonly hotwords: readonly unknown[];
  readonly system_prompt: string;
  readonly disable_ai: boolean;
  readonly client_meta: { readonly client_version: string; readonly platform: string; readonly system_locale: string };
  readonly app_context: { readonly application_name: string; readonly app_id: string };
  readonly session_id?: string;
}

function trimmedText(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

/** Builds the start message (without `session_id`) from its options. */
export function buildStartMessage(options: StreamStartOptions = {}): StreamStartMessage {
  const meta = options.clientMeta ?? {};
  const app = options.appContext ?? {};
  const appId = trimmedText(app.appId);
  return {
    cmd: "start",
    stream_protocol: options.streamProtocol === "sequenced-pcm-v1" ? "sequenced-pcm-v1" : "raw-pcm",
    source: trimmedText(options.source) || "live",
    language: trimmedText(options.language),
    hotwords: Array.isArray(options.hotwords) ? (options.hotwords as unknown[]) : [],
    system_prompt: trimmedText(options.systemPrompt),
    disable_ai: Boolean(options.disableAi),
    client_meta: {
      client_version: trimmedText(meta.clientVersion),
      platform: trimmedText(meta.platform),
      system_locale: trimmedText(meta.systemLocale),
    },
    app_context: {
      application_name: trimmedText(app.applicationName),
      app_id: appId || trimmedText(app.bundleId),
    },
  };
}

/** The validated endpoints, the start message and the event normaliser of one backend origin. */
export class StreamApiConfig {
  readonly #endpoints: ApiEndpoints;

  constructor(input: ApiEndpointInput) {
    this.#endpoints = resolveApiEndpoints(input);
  }

  get streamUrl(): string {
    return this.#endpoints.streamUrl;
  }

  get httpBaseUrl(): string {
    return this.#endpoints.httpBaseUrl;
  }

  /** Where the native side fetches stream tickets (the client never fetches it itself). */
  get streamTicketUrl(): string {
    return `${this.#endpoints.httpBaseUrl}${STREAM_TICKET_PATH}`;
  }

  get profile(): ApiProfile {
    return this.#endpoints.profile;
  }

  get allowedHosts(): readonly string[] {
    return this.#endpoints.allowedHosts;
  }

  buildStartMessage(options: StreamStartOptions = {}): StreamStartMessage {
    return buildStartMessage(options);
  }

  normalizeStreamEvent(raw: unknown): StreamEvent {
    return normalizeStreamEvent(raw);
  }
}

/**
 * The configuration the runtime uses for a backend origin: the profile that
 * `apiProfileFor` gives and an allow list holding the origin's own host.
 */
export function streamApiConfigFor(baseUrl: string): StreamApiConfig {
  let host = "";
  try {
    host = new URL(String(baseUrl).trim()).hostname;
  } catch {
    // The constructor below reports the address as invalid.
  }
  return new StreamApiConfig({
    baseUrl,
    profile: apiProfileFor(String(baseUrl).trim()),
    allowedHosts: host ? [host] : [],
  });
}
