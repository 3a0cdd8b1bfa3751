import { levelText, type PositionGroup } from "../../terminal/positions";
import type { PositionItem } from "../../terminal/protocol";
import { useTerminal } from "../../terminal/react/storeContext";
import { Money } from "./Money";
import { RowActions } from "./RowActions";
import { usePositionContextOf } from "./positionHooks";

export function PositionRow({ p, nested }: { p: PositionItem; nested?: boolean }) {
  const contextOf = usePositionContextOf();
  useTerminal((s) => s.symbolInfos[p.symbol]);
  const ctx = contextOf(p.symbol);
  const single: PositionGroup = { key: String(p.ticket), symbol: p.symbol, side: p.side, positions: [p] };
  return (
    <tr className={nested ? "nested" : undefined} data-testid={`position-${p.ticket}`}>
      <td className="id">#{p.ticket}</td>
      <td>{p.symbol}</td>
      <td className={p.side === "BUY" ? "buy" : "sell"}>{p.side}</td>
      <td className="num">{p.volume.toFixed(2)}</td>
      <td className="num">{ctx.format(p.openPrice)}</td>
      <td className="num" data-testid="position-sl">
        {levelText(p.sl, ctx)}
      </td>
      <td className="num" data-testid="position-tp">
        {levelText(p.tp, ctx)}
      </td>
      <td className="num">
        <Money value={p.swap} />
      </td>
      <td className="num" data-testid="position-profit">
        <Money value={p.profit} signed />
      </td>
      <td>
        <RowActions g={single} />
      </td>
    </tr>
  );
}
