import { useState } from "react";
import { OFFLINE_POSITIONS_NOTE, groupPositions, isGroup, readExpandedGroups, toggleExpandedGroup } from "../../terminal/positions";
import { bridgeLive } from "../../terminal/store";
import { useTerminal, useTerminalCalm } from "../../terminal/react/storeContext";
import { GroupRow } from "./GroupRow";
import { PositionRow } from "./PositionRow";

export function PositionsTable() {
  // Profits follow every quote: drawn at the calm beat, with the account's figures.
  const positions = useTerminalCalm((s) => s.positions);
  const [expanded, setExpanded] = useState<string[]>(readExpandedGroups);
  const groups = groupPositions(positions, "live");
  const live = useTerminal(bridgeLive);
  if (positions.length === 0) return <p className="empty">No open positions.</p>;
  return (
    <>
      {!live && (
        <p className="note warn stale-note" data-testid="positions-offline">
          {OFFLINE_POSITIONS_NOTE}
        </p>
      )}
      <table className={live ? "grid" : "grid stale"} data-testid="positions-table" data-stale={live ? undefined : "true"}>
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
