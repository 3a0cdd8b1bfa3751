import { useCallback, useSyncExternalStore } from "react";
import type { TickMessage } from "../terminal/protocol";
import { useTerminalStore } from "./storeContext";

/** The last quote of a symbol; re-renders on each new quote of that symbol only. */
export function useTick(symbol: string): TickMessage | undefined {
  const store = useTerminalStore();
  const subscribe = useCallback(
    (onChange: () => void) => store.getState().subscribeTicks(symbol, () => onChange()),
    [store, symbol],
  );
  const snapshot = useCallback(() => store.getState().lastTick(symbol), [store, symbol]);
  return useSyncExternalStore(subscribe, snapshot, snapshot);
}
