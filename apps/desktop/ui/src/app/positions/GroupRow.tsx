import { aggregateOf, groupToggleLabel, levelText, type PositionGroup } from "../../terminal/positions";
import { Money } from "./Money";
import { RowActions } from "./RowActions";
import { usePositionContextOf } from "./positionHooks";

export function GroupRow({ g, expanded, onToggle }: { g: PositionGroup; expanded: boolean; onToggle: () => void }) {
  const contextOf = usePositionContextOf();
  const ctx = contextOf(g.symbol);
  const agg = aggregateOf(g, ctx);
  const stop = (v: number | "mixed") => (v === "mixed" ? "mixed" : levelText(v, ctx));
  return (
    <tr className="group" data-testid={`group-${g.symbol}-${g.side}`}>
      <td>
        <button type="button" className="toggle" aria-expanded={expanded} aria-label={groupToggleLabel(g, expanded)} onClick={onToggle}>
          {expanded ? "▾" : "▸"} {g.positions.length} positions
        </button>
      </td>
      <td>{g.symbol}</td>
      <td className={g.side === "BUY" ? "buy" : "sell"}>{g.side}</td>
      <td className="num">{agg.volume.toFixed(2)}</td>
      <td className="num" title="Average entry, weighted by volume">
        {ctx.format(agg.averageOpen)}
      </td>
      <td className="num">{stop(agg.sl)}</td>
      <td className="num">{stop(agg.tp)}</td>
      <td className="num">
        <Money value={agg.swap} />
      </td>
      <td className="num">
        <Money value={agg.profit} signed />
      </td>
      <td>
        <RowActions g={g} />
      </td>
    </tr>
  );
}
