// Reads from the workspace backend that the exports include.

import type { ExportSources } from "./types";

type BaseUrlSource = Pick<ExportSources, "currentBackendBaseUrl">;

/**
 * Requests the backend's base URL followed directly by `path` and returns
 * the parsed JSON body. A status outside the success range fails with
 * "API error: " and the status number; network and parse failures are passed on.
 */
export async function fetchBackendJson(sources: BaseUrlSource, path: string, options?: RequestInit): Promise<unknown> {
  const baseUrl = await sources.currentBackendBaseUrl();
  const response = await fetch(`${baseUrl}${path}`, options);
  if (!response.ok) throw new Error(`API error: ${response.status}`);
  return response.json();
}

/** The backend's active hotwords: a plain GET, no credential, no extra headers. */
export function fetchActiveHotwords(sources: BaseUrlSource): Promise<unknown> {
  return fetchBackendJson(sources, "/api/hotwords");
}
