// A page's view of something it loads once: loading, ready, or failed with
// the error text. While not ready the page keeps its controls disabled, so a
// change can never store an empty state over the one the load could not read.

import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../shell/error-text";

export type LoadState =
  { readonly phase: "loading" } | { readonly phase: "ready" } | { readonly phase: "failed"; readonly error: string };

/**
 * Runs `load` when the component is shown and again on `reload`. `apply`
 * receives the loaded value only while the component is still shown and
 * only for the latest attempt.
 */
export function useLoad<T>(
  load: () => Promise<T>,
  apply: (value: T) => void,
): { state: LoadState; reload: () => void } {
  const [state, setState] = useState<LoadState>({ phase: "loading" });
  const attempt = useRef(0);
  const loadRef = useRef(load);
  const applyRef = useRef(apply);
  loadRef.current = load;
  applyRef.current = apply;

  const run = useCallback(() => {
    const mine = ++attempt.current;
    setState({ phase: "loading" });
    loadRef.current().then(
      (value) => {
        if (attempt.current !== mine) return;
        applyRef.current(value);
        setState({ phase: "ready" });
      },
      (error: unknown) => {
        if (attempt.current !== mine) return;
        setState({ phase: "failed", error: errorText(error) });
      },
    );
  }, []);

  useEffect(() => {
    run();
    return () => {
      attempt.current += 1;
    };
  }, [run]);

  return { state, reload: run };
}
