import { positionContext } from "../../terminal/positions";
import { formatBrokerDateTime } from "../../terminal/timeModel";
import { useTerminal } from "../../terminal/react/storeContext";
import { useTimeContext } from "../../chart";
import { GridHead } from "./GridHead";
import { Money } from "./Money";

export function HistoryTable() {
  const deals = useTerminal((s) => s.tradeHistory);
  const time = useTimeContext();
  const infos = useTerminal((s) => s.symbolInfos);
  if (deals.length === 0) return <p className="empty">No closed trades in the last 30 days.</p>;
  return (
    <table className="grid" aria-label="Closed MT5 trades" data-testid="history-table">
      <GridHead
        columns={["Deal", "Symbol", "Side", "Volume", "Open", "Close", "Opened", "Closed", "Comm.", "Swap", "Net"]}
        numeric={["Volume", "Open", "Close", "Comm.", "Swap", "Net"]}
      />
      <tbody>
        {deals.map((d) => {
          const ctx = positionContext({ source: "live", info: infos[d.symbol], quote: undefined, initialStop: () => null });
          return (
            <tr key={d.dealTicket}>
              <td className="id">#{d.dealTicket}</td>
              <td>{d.symbol}</td>
              <td className={d.side === "BUY" ? "buy" : "sell"}>{d.side}</td>
              <td className="num">{d.volume.toFixed(2)}</td>
              <td className="num">{ctx.format(d.openPrice)}</td>
              <td className="num">{ctx.format(d.closePrice)}</td>
              <td className="num">{formatBrokerDateTime(d.openTime, time)}</td>
              <td className="num">{formatBrokerDateTime(d.closeTime, time)}</td>
              <td className="num">
                <Money value={d.commission} />
              </td>
              <td className="num">
                <Money value={d.swap} />
              </td>
              <td className="num">
                <Money value={d.netProfit} signed />
              </td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}
