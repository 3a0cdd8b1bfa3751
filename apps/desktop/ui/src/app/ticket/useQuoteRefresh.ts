import { useEffect, useState } from "react";
import { useTerminalStore } from "../../terminal/react/storeContext";

/**
 * Re-renders on quotes, at most every `ms`, while `enabled`. A quote that comes inside the
 * interval is shown at its end, so the last price of a burst is never left out.
 */
export function useQuoteRefresh(symbol: string, enabled: boolean, ms: number): void {
  const store = useTerminalStore();
  const [, setCount] = useState(0);
  useEffect(() => {
    if (!enabled) return undefined;
    let last = 0;
    let pending: ReturnType<typeof setTimeout> | null = null;
    const render = () => {
      pending = null;
      last = Date.now();
      setCount((c) => c + 1);
    };
    const unsubscribe = store.getState().subscribeTicks(symbol, () => {
      if (pending !== null) return;
      const wait = last + ms - Date.now();
      if (wait <= 0) render();
      else pending = setTimeout(render, wait);
    });
    return () => {
      unsubscribe();
      if (pending !== null) clearTimeout(pending);
    };
  }, [store, symbol, enabled, ms]);
}
