import { useState } from "react";
import { OFFLINE_POSITIONS_NOTE, groupPositions, isGroup, readExpandedGroups, toggleExpandedGroup } from "../../terminal/positions";
import { bridgeLive } from "../../terminal/store";
import { useTerminal } from "../../terminal/react/storeContext";
import { useTradingMode } from "../../tradingMode";
import { GroupRow } from "./GroupRow";
import { PositionRow } from "./PositionRow";
import { useCalmListedPositions } from "./positionHooks";

export function PositionsTable() {
  const mode = useTradingMode();
  // Profits follow every quote: drawn at the calm beat, with the account's figures.
  const positions = useCalmListedPositions();
  const [expanded, setExpanded] = useState<string[]>(readExpandedGroups);
  const groups = groupPositions(positions, mode);
  // The backtest account is never stale: it lives in the main window, not at the broker.
  const live = useTerminal(bridgeLive) || mode === "backtest";
  if (positions.length === 0) return <p className="empty">{mode === "backtest" ? "No open backtest positions." : "No open positions."}</p>;
  return (
    <>
      {!live && (
        <p className="note warn stale-note" data-testid="positions-offline">
          {OFFLINE_POSITIONS_NOTE}
        </p>
      )}
      <table
        className={live ? "grid" : "grid stale"}
        data-testid="positions-table"
        data-stale={live ? undefined : "true"}
        aria-label={mode === "backtest" ? "Open backtest positions" : undefined}
      >
        <thead>
          <tr>
            <th>Ticket</th>
            <th>Symbol</th>
            <th>Side</th>
            <th className="num">Volume</th>
            <th className="num">Open</th>
            <th className="num">SL</th>
            <th className="num">TP</th>
            <th className="num">Swap</th>
            <th className="num">Profit</th>
            <th>Actions</th>
          </tr>
        </thead>
        <tbody>
          {groups.map((g) => {
            const first = g.positions[0];
            if (!isGroup(g) && first !== undefined) return <PositionRow key={g.key} p={first} />;
            const open = expanded.includes(g.key);
            return [
              <GroupRow key={g.key} g={g} expanded={open} onToggle={() => setExpanded(toggleExpandedGroup(expanded, g.key))} />,
              ...(open ? g.positions.map((p) => <PositionRow key={`${g.key}:${p.ticket}`} p={p} nested />) : []),
            ];
          })}
        </tbody>
      </table>
    </>
  );
}
