// The set-up dialog opens by itself once on a first run of the desktop program, when
// BridgeEA has not connected by the time the trader has looked at the window.

import { useEffect } from "react";
import { useTerminalStore } from "../terminal/react/storeContext";
import { readStorage } from "../terminal/storage";
import { useSetupService } from "./service";
import { FIRST_RUN_DELAY_MS, SETUP_DONE_KEY, setupConnected } from "./setupModel";

export function useFirstRunSetup(open: () => void): void {
  const service = useSetupService();
  const store = useTerminalStore();
  useEffect(() => {
    if (!service) return;
    const timer = setTimeout(() => {
      // Read when the time comes: another window may have finished the set-up meanwhile. A
      // storage that cannot be read counts as done, so the dialog never opens on every start.
      if (readStorage(SETUP_DONE_KEY, "1") === "1") return;
      if (setupConnected(store.getState().bridgeStatus)) return;
      open();
    }, FIRST_RUN_DELAY_MS);
    return () => clearTimeout(timer);
  }, [service, store, open]);
}
