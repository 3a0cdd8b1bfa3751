// The History tab in backtest mode: the running session's closed trades and their net.
import { useStore } from "zustand";
import { CLOSE_REASON_LABELS, backtestOf, type ClosedTrade } from "../../backtest";
import { useTimeContext } from "../../chart";
import { formatPrice, roundCents } from "../../terminal/numbers";
import { useTerminalStore } from "../../terminal/react/storeContext";
import { barTimeToDisplay, formatDateTime } from "../../terminal/timeModel";
import { GridHead } from "./GridHead";

const GAIN = "#4ade80";
const LOSS = "#f87171";

const EMPTY: readonly ClosedTrade[] = [];

function useBacktestTrades() {
  const account = useStore(backtestOf(useTerminalStore()).store, (b) => b.account);
  return { trades: account?.trades ?? EMPTY, digits: account?.spec.digits ?? 5, symbol: account?.spec.symbol ?? "" };
}

/** Cents with a plus sign from 0 up, else an ordinary hyphen: "+$12.50", "-$3.00". */
function netText(x: number): string {
  const cents = roundCents(x);
  return `${cents >= 0 ? "+" : "-"}$${Math.abs(cents).toFixed(2)}`;
}

function rText(r: number | null): string {
  if (r === null || !Number.isFinite(r)) return "—";
  return `${r >= 0 ? "+" : ""}${r.toFixed(2)}R`;
}

/** How many closed trades the History tab's label counts in backtest mode. */
export function useBacktestTradeCount(): number {
  return useBacktestTrades().trades.length;
}

export function BacktestHistoryTools() {
  const { trades } = useBacktestTrades();
  const net = roundCents(trades.reduce((sum, t) => sum + t.net, 0));
  return (
    <span className="figure-inline num" data-testid="history-net" style={{ color: net >= 0 ? GAIN : LOSS }}>
      Session net: {netText(net)}
    </span>
  );
}

export function BacktestHistoryTable() {
  const { trades, digits, symbol } = useBacktestTrades();
  const time = useTimeContext();
  if (trades.length === 0) return <p className="empty">No closed trades in this backtest session yet.</p>;
  const full = (t: number) => formatDateTime(barTimeToDisplay(t, time), time.hour12);
  const rows = [...trades].sort((a, b) => b.exitTime - a.exitTime || b.id - a.id);
  return (
    <table className="grid" aria-label="Closed backtest trades" data-testid="history-table">
      <GridHead
        columns={["Trade", "Symbol", "Side", "Volume", "Open", "Close", "Opened", "Closed", "Exit", "Comm.", "R", "Net"]}
        numeric={["Volume", "Open", "Close", "Comm.", "R", "Net"]}
      />
      <tbody>
        {rows.map((t) => (
          <tr key={t.id}>
            <td className="id">#{t.positionId ?? t.id}</td>
            <td>{symbol}</td>
            <td style={{ color: t.side === "BUY" ? GAIN : LOSS }}>{t.side}</td>
            <td className="num">{t.volume.toFixed(2)}</td>
            <td className="num">{formatPrice(t.entryPrice, digits)}</td>
            <td className="num">{formatPrice(t.exitPrice, digits)}</td>
            <td className="num">{full(t.entryTime)}</td>
            <td className="num">{full(t.exitTime)}</td>
            <td>{CLOSE_REASON_LABELS[t.reason]}</td>
            <td className="num">${Math.abs(t.commission).toFixed(2)}</td>
            <td className="num">{rText(t.r)}</td>
            <td className="num" style={{ color: roundCents(t.net) >= 0 ? GAIN : LOSS }}>
              {netText(t.net)}
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
