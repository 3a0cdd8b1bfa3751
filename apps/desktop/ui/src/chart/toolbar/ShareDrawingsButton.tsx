// The toolbar's sharing of all the active symbol's drawings with the trader's followers.
import { useState } from "react";
import { useTerminal, useTerminalStore } from "../../terminal/react/storeContext";
import { SHARE_COLOR, ShareIcon } from "./shareIcon";

/** The button's title: what a click would do, or why the last one shared fewer than asked. */
export function shareAllTitle(symbol: string, n: number, s: number, skipped: number): string {
  const all = n > 0 && s === n;
  if (skipped > 0 && !all) return `${skipped} drawings were not shared: you share the most drawings allowed (${s} of ${n} on ${symbol})`;
  if (n === 0) return `No ${symbol} drawings to share`;
  if (all) return `All ${n} ${symbol} drawings are shared with followers. Click to stop sharing them`;
  return `Share all ${symbol} drawings with followers (${s} of ${n} shared)`;
}

export function ShareDrawingsButton() {
  const store = useTerminalStore();
  const symbol = useTerminal((st) => st.activeSymbol);
  const n = useTerminal((st) => st.drawings.reduce((k, d) => (d.symbol === symbol ? k + 1 : k), 0));
  const s = useTerminal((st) => st.drawings.reduce((k, d) => (d.symbol === symbol && d.shared === true ? k + 1 : k), 0));
  // What the last click skipped, for the symbol it was made on.
  const [skipped, setSkipped] = useState<{ symbol: string; count: number } | null>(null);
  const all = n > 0 && s === n;
  const title = shareAllTitle(symbol, n, s, skipped?.symbol === symbol ? skipped.count : 0);
  return (
    <button
      type="button"
      className="vn-toolbar__button"
      title={title}
      aria-label={title}
      aria-pressed={all}
      disabled={n === 0}
      style={s > 0 ? { color: SHARE_COLOR } : undefined}
      onClick={() => {
        const result = store.getState().setSymbolDrawingsShared(symbol, !all);
        setSkipped({ symbol, count: result.skipped });
      }}
    >
      <ShareIcon size={20} />
    </button>
  );
}
