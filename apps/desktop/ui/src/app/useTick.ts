import { useCallback, useEffect, useRef, useSyncExternalStore } from "react";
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

/**
 * A quote written straight into an element: prices that tick many times a second are
 * updated without re-rendering the component around them.
 */
export function useTickText<E extends HTMLElement>(symbol: string, text: (tick: TickMessage | undefined) => string) {
  const store = useTerminalStore();
  const ref = useRef<E>(null);
  const textRef = useRef(text);
  useEffect(() => {
    textRef.current = text;
    const el = ref.current;
    if (el) el.textContent = text(store.getState().lastTick(symbol));
  });
  useEffect(() => {
    const el = ref.current;
    if (el) el.textContent = textRef.current(store.getState().lastTick(symbol));
    return store.getState().subscribeTicks(symbol, (tick) => {
      if (ref.current) ref.current.textContent = textRef.current(tick);
    });
  }, [store, symbol]);
  return ref;
}
