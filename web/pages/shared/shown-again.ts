// When the main window shows its page again: the window was shown again
// (from the tray, or by a second launch, after it was hidden) or raised and
// given the focus. A page that reads its inputs when it is shown reads them
// again then.

import { useEffect, useState } from "react";

/** A number that grows each time the window shows the page again. */
export function useShownAgain(): number {
  const [count, setCount] = useState(0);
  useEffect(() => {
    const again = () => setCount((n) => n + 1);
    const onVisibility = () => {
      if (document.visibilityState === "visible") again();
    };
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("focus", again);
    return () => {
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("focus", again);
    };
  }, []);
  return count;
}
