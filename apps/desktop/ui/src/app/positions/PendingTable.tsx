import { latestOutcome, onOrder } from "../../terminal/outcomes";
import { cancelOrderCommand, levelText, positionContext } from "../../terminal/positions";
import { useTerminal } from "../../terminal/react/storeContext";
import { Outcome } from "./Outcome";
import { useListedOrders, useSendAll, useSendOff } from "./positionHooks";
import { useTradingMode } from "../../tradingMode";

export function PendingTable() {
  const mode = useTradingMode();
  const orders = useListedOrders();
  const infos = useTerminal((s) => s.symbolInfos);
  const outcomes = useTerminal((s) => s.outcomes);
  const off = useSendOff();
  const sendAll = useSendAll();
  if (orders.length === 0) return <p className="empty">{mode === "backtest" ? "No backtest pending orders." : "No pending orders."}</p>;
  return (
    <table className="grid" data-testid="pending-table" aria-label={mode === "backtest" ? "Backtest pending orders" : undefined}>
      <thead>
        <tr>
          <th>Ticket</th>
          <th>Symbol</th>
          <th>Type</th>
          <th>Side</th>
          <th className="num">Volume</th>
          <th className="num">Price</th>
          <th className="num">SL</th>
          <th className="num">TP</th>
          <th>Actions</th>
        </tr>
      </thead>
      <tbody>
        {orders.map((o) => {
          const ctx = positionContext({ source: mode, info: infos[o.symbol], quote: undefined, initialStop: () => null });
          return (
            <tr key={o.ticket} data-testid={`order-${o.ticket}`}>
              <td className="id">#{o.ticket}</td>
              <td>{o.symbol}</td>
              <td>{o.action}</td>
              <td className={o.side === "BUY" ? "buy" : "sell"}>{o.side}</td>
              <td className="num">{o.volume.toFixed(2)}</td>
              <td className="num">{ctx.format(o.price)}</td>
              <td className="num">{levelText(o.sl, ctx)}</td>
              <td className="num">{levelText(o.tp, ctx)}</td>
              <td>
                <button
                  type="button"
                  aria-label={`Cancel #${o.ticket}`}
                  disabled={off !== null}
                  title={off ?? undefined}
                  onClick={() => void sendAll([cancelOrderCommand(o)])}
                >
                  Cancel
                </button>
                <Outcome outcome={latestOutcome(outcomes, onOrder(o.ticket))} format={ctx.format} />
              </td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}
