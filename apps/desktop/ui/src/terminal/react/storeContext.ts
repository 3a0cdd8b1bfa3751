import { createContext, useContext } from "react";
import { useStore } from "zustand";
import type { AlertsState, AlertsStore } from "../alerts";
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
