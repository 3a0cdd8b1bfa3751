import { useMemo } from "react";
import { windowQuotes } from "../../backtest";
import { useSourceText, type TextSource } from "../../terminal/react/useTick";
import { useTerminalStore } from "../../terminal/react/storeContext";
import { quoteFor, subscribeQuotes, subscribeTradingMode, type Quote } from "../../tradingMode";

/**
 * The ticket's quote of a symbol written straight into an element: the live one, or in
 * backtest mode the backtest account's.
 */
export function useQuoteText<E extends HTMLElement>(symbol: string, text: (quote: Quote | undefined) => string) {
  const store = useTerminalStore();
  const source = useMemo<TextSource<Quote | undefined>>(() => {
    const quotes = windowQuotes(store);
    const read = () => quoteFor(symbol, quotes);
    return {
      read,
      subscribe: (show) => {
        const stopQuotes = subscribeQuotes(symbol, () => show(read()), quotes);
        // A flip to a mode without a quote yet shows none rather than the other mode's.
        const stopMode = subscribeTradingMode(() => show(read()));
        return () => {
          stopQuotes();
          stopMode();
        };
      },
    };
  }, [store, symbol]);
  return useSourceText<E, Quote | undefined>(source, text);
}
