// What the position views share: the account they list (the live one, or the backtest account
// in backtest mode), sending a list of commands in order, and a symbol's context read now.

import { useCallback, useMemo } from "react";
import { useStore } from "zustand";
import { backtestOf, ordersOf, positionsOf, windowQuotes } from "../../backtest";
import { errorText } from "../../terminal/errors";
import { positionContext, type PositionContext } from "../../terminal/positions";
import type { FrontendToBridgeCommand, PendingOrderItem, PositionItem } from "../../terminal/protocol";
import { useTerminal, useTerminalCalm, useTerminalStore } from "../../terminal/react/storeContext";
import { BRIDGE_OFFLINE_TEXT, bridgeLive } from "../../terminal/store";
import { currentTradingMode, liveSend, quoteFor, routeCommand, useTradingMode } from "../../tradingMode";

function useBacktestAccount() {
  return useStore(backtestOf(useTerminalStore()).store, (b) => b.account);
}

/** The open positions the lists show now. */
export function useListedPositions(): PositionItem[] {
  return useListedOf(useTerminal((s) => s.positions));
}

/** The same with the live ones taken at the calm beat (see terminal/calm): for a list that shows profits. */
export function useCalmListedPositions(): PositionItem[] {
  return useListedOf(useTerminalCalm((s) => s.positions));
}

function useListedOf(live: PositionItem[]): PositionItem[] {
  const mode = useTradingMode();
  const account = useBacktestAccount();
  const backtest = useMemo(() => positionsOf(account), [account]);
  return mode === "backtest" ? backtest : live;
}

/** The pending orders the lists show now. */
export function useListedOrders(): PendingOrderItem[] {
  const mode = useTradingMode();
  const live = useTerminal((s) => s.pendingOrders);
  const account = useBacktestAccount();
  const backtest = useMemo(() => ordersOf(account), [account]);
  return mode === "backtest" ? backtest : live;
}

/** Why the lists' actions cannot send now: the Expert Advisor away, in live mode only. */
export function useSendOff(): string | null {
  const mode = useTradingMode();
  const off = useTerminal((s) => (bridgeLive(s) ? null : BRIDGE_OFFLINE_TEXT));
  return mode === "backtest" ? null : off;
}

/** Sends the commands in order; answers why one was refused or not sent, which stops the rest. */
export function useSendAll(): (commands: readonly FrontendToBridgeCommand[]) => Promise<string | null> {
  const store = useTerminalStore();
  return useCallback(
    async (commands) => {
      // One after another, in order: the bridge answers each before the next goes out. In
      // backtest mode they go to the backtest account; a refusal stops the rest.
      const mode = currentTradingMode();
      const send = liveSend(store);
      for (const c of commands) {
        try {
          const refusal = await routeCommand(mode, c, send);
          if (refusal !== null) return refusal;
        } catch (e) {
          return errorText(e);
        }
      }
      return null;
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
      // The backtest account's instrument is the symbol's information it started from.
      if (currentTradingMode() === "backtest") {
        const account = backtestOf(store).store.getState().account;
        return positionContext({
          source: "backtest",
          info: s.symbolInfos[symbol],
          quote: quoteFor(symbol, windowQuotes(store)),
          initialStop: (ticket) => account?.positions.find((p) => p.id === ticket)?.riskSl ?? null,
        });
      }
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
