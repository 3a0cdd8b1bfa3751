// What the position views share: sending a list of commands in order, and a symbol's context read now.

import { useCallback } from "react";
import { positionContext, type PositionContext } from "../../terminal/positions";
import type { FrontendToBridgeCommand } from "../../terminal/protocol";
import { useTerminalStore } from "../../terminal/react/storeContext";

export function useSendAll(): (commands: readonly FrontendToBridgeCommand[]) => Promise<void> {
  const store = useTerminalStore();
  return useCallback(
    async (commands) => {
      // One after another, in order: the bridge answers each before the next goes out.
      for (const c of commands) await store.getState().sendCommand(c);
    },
    [store],
  );
}

/** The context of a symbol, read now: the quote and contract of this moment. */
export function usePositionContextOf(): (symbol: string) => PositionContext {
  const store = useTerminalStore();
  return useCallback(
    (symbol: string) => {
      const s = store.getState();
      return positionContext({
        source: "live",
        info: s.symbolInfos[symbol],
        quote: s.lastTick(symbol),
        initialStop: (ticket) => s.initialStop(ticket)?.sl ?? null,
      });
    },
    [store],
  );
}
