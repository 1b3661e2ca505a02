// One stored setting as a settings control holds it. The control shows
// `initial` until the read answers; a change shows at once, is written, and
// then `after` runs (the refresh event). A read that answers after the user
// already changed the control is dropped, so it cannot undo the choice. A
// failed read keeps the control disabled and carries the error text until
// `reload` succeeds.

import { useCallback, useEffect, useRef, useState } from "react";
import { getSetting, setSetting } from "../../runtime/settings";
import { errorText } from "../../shell/error-text";

export interface StoredSetting<T> {
  readonly value: T;
  readonly error: string | null;
  readonly change: (value: T) => Promise<void>;
  readonly reload: () => void;
}

export function useStoredSetting<T>(
  key: string,
  initial: T,
  read: (stored: unknown) => T | undefined,
  after?: () => Promise<void>,
): StoredSetting<T> {
  const [value, setValue] = useState<T>(initial);
  const [error, setError] = useState<string | null>(null);
  const touched = useRef(false);
  const alive = useRef(true);
  const readRef = useRef(read);
  readRef.current = read;

  const load = useCallback(() => {
    setError(null);
    getSetting(key, null).then(
      (stored) => {
        if (!alive.current || touched.current) return;
        const taken = readRef.current(stored);
        if (taken !== undefined) setValue(taken);
      },
      (failure: unknown) => {
        if (alive.current && !touched.current) setError(errorText(failure));
      },
    );
  }, [key]);

  useEffect(() => {
    alive.current = true;
    load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  const change = useCallback(
    async (next: T) => {
      touched.current = true;
      setValue(next);
      await setSetting(key, next as object | null);
      if (after) await after();
    },
    [key, after],
  );

  return { value, error, change, reload: load };
}
