import { createContext, useContext, useMemo, useSyncExternalStore } from "react";
import { useStore } from "zustand";
import type { AlertsState, AlertsStore } from "../alerts";
import { calmed } from "../calm";
import type { TerminalState, TerminalStore } from "../store";

export const TerminalStoreContext = createContext<TerminalStore | null>(null);
export const AlertsStoreContext = createContext<AlertsStore | null>(null);

export function useTerminalStore(): TerminalStore {
  const store = useContext(TerminalStoreContext);
  if (!store) throw new Error("The terminal store is not provided to this window");
  return store;
}

export function useTerminal<T>(selector: (state: TerminalState) => T): T {
  return useStore(useTerminalStore(), selector);
}

export function useAlertsStore(): AlertsStore {
  const store = useContext(AlertsStoreContext);
  if (!store) throw new Error("The alerts store is not provided to this window");
  return store;
}

export function useAlerts<T>(selector: (state: AlertsState) => T): T {
  return useStore(useAlertsStore(), selector);
}

/**
 * `useTerminal` for figures that follow the market (see ../calm): a change of the state re-renders
 * at the next calm beat, with the state of that moment.
 */
export function useTerminalCalm<T>(selector: (state: TerminalState) => T): T {
  const store = useTerminalStore();
  const subscribe = useMemo(() => calmed((onChange) => store.subscribe(onChange)), [store]);
  const snapshot = () => selector(store.getState());
  return useSyncExternalStore(subscribe, snapshot, snapshot);
}
