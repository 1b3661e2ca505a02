/** A query parameter of the page address, or null when it is absent (or there is no page). */
export function queryParameter(name: string): string | null {
  if (typeof window === "undefined") return null;
  return new URLSearchParams(window.location.search).get(name);
}
