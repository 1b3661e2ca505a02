// A small hash router: the route is the path held in the page address's
// fragment ("#/history"); an address without a fragment is at "/". A router
// library would add far more code to the shared chunk than these few
// functions, and the main window needs only whole-path matching, links and
// replacing redirects.

import { useEffect, useSyncExternalStore, type AnchorHTMLAttributes } from "react";

/** The route path of a fragment: "#/history?x" → "/history"; empty → "/". */
export function pathOfHash(hash: string): string {
  const fragment = hash.startsWith("#") ? hash.slice(1) : hash;
  const path = fragment.split("?", 1)[0] ?? "";
  if (path.length === 0) return "/";
  return path.startsWith("/") ? path : `/${path}`;
}

function subscribe(onChange: () => void): () => void {
  window.addEventListener("hashchange", onChange);
  window.addEventListener("popstate", onChange);
  return () => {
    window.removeEventListener("hashchange", onChange);
    window.removeEventListener("popstate", onChange);
  };
}

function currentPath(): string {
  return pathOfHash(window.location.hash);
}

/** The current route path, re-rendering on every change of the fragment. */
export function useRoutePath(): string {
  return useSyncExternalStore(subscribe, currentPath, () => "/");
}

/** Goes to `path`; with `replace` the current history entry is replaced instead of a new one added. */
export function navigate(path: string, replace = false): void {
  if (replace) {
    window.history.replaceState(window.history.state, "", `#${path}`);
    window.dispatchEvent(new PopStateEvent("popstate"));
  } else {
    window.location.hash = path;
  }
}

/** Replaces the current history entry with `to` once mounted. */
export function Redirect({ to }: { readonly to: string }) {
  useEffect(() => navigate(to, true), [to]);
  return null;
}

export interface RouteLinkProps extends Omit<AnchorHTMLAttributes<HTMLAnchorElement>, "href"> {
  readonly to: string;
}

/** A link to a route path. */
export function RouteLink({ to, ...rest }: RouteLinkProps) {
  return <a href={`#${to}`} {...rest} />;
}
