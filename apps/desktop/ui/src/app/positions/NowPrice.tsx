import type { PositionContext, PositionGroup } from "../../terminal/positions";
import { useCalmTick } from "../../terminal/react/useTick";

export function NowPrice({ g, ctx }: { g: PositionGroup; ctx: PositionContext }) {
  const tick = useCalmTick(g.symbol);
  if (!tick) return null;
  return <> · now {ctx.format(g.side === "BUY" ? tick.bid : tick.ask)}</>;
}
