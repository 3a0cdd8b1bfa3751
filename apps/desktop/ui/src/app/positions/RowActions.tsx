import { useCallback, useRef, useState } from "react";
import { latestOutcome, onPositions } from "../../terminal/outcomes";
import { breakEvenCommands, fullClosePlan, halfClosePlan, isGroup, type PositionGroup } from "../../terminal/positions";
import { useTerminal } from "../../terminal/react/storeContext";
import { useRequestClose } from "./CloseGate";
import { EditPopover } from "./EditPopover";
import { Outcome } from "./Outcome";
import { RRPopover } from "./RRPopover";
import { usePositionContextOf, useSendAll, useSendOff } from "./positionHooks";

export function RowActions({ g }: { g: PositionGroup }) {
  const contextOf = usePositionContextOf();
  const sendAll = useSendAll();
  const requestClose = useRequestClose();
  const editRef = useRef<HTMLButtonElement>(null);
  const rrRef = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState<"edit" | "rr" | null>(null);
  const close = useCallback(() => setOpen(null), []);
  const group = isGroup(g);
  const ctx = contextOf(g.symbol);
  const half = halfClosePlan(g, ctx);
  const n = g.positions.length;
  const first = g.positions[0];
  const label = group ? `${n} ${g.side} ${g.symbol}` : `#${first?.ticket ?? ""}`;
  // Nothing reaches the terminal while the Expert Advisor is away: every tool says so.
  const off = useSendOff();
  const outcome = useTerminal((s) => latestOutcome(s.outcomes, onPositions(g.positions.map((p) => p.ticket))));
  return (
    <div className="actions">
      <button
        type="button"
        disabled={off !== null}
        title={off ?? (group ? "Break-even: move each SL to its own entry" : "Break-even (move SL to entry)")}
        aria-label={`Break-even ${label}`}
        onClick={() => void sendAll(breakEvenCommands(g.positions))}
      >
        BE
      </button>
      <button
        type="button"
        ref={rrRef}
        disabled={off !== null}
        title={off ?? "Book R:R (move SL to lock in 1:1, 1:2 …)"}
        aria-label={`Book R:R ${label}`}
        onClick={() => setOpen(open === "rr" ? null : "rr")}
      >
        R:R
      </button>
      <button
        type="button"
        disabled={off !== null || "disabled" in half}
        title={off ?? ("disabled" in half ? half.disabled : group ? "Close 50% of each position" : "Close 50%")}
        aria-label={`Close half of ${label}`}
        onClick={() => {
          const plan = halfClosePlan(g, contextOf(g.symbol));
          if ("request" in plan) requestClose(plan.request);
        }}
      >
        50%
      </button>
      <button
        type="button"
        className="danger"
        disabled={off !== null}
        title={off ?? (group ? `Close all ${n}` : undefined)}
        aria-label={`Close ${label}`}
        onClick={() => requestClose(fullClosePlan(g))}
      >
        {group ? "Close all" : "Close"}
      </button>
      <button
        type="button"
        ref={editRef}
        className="icon"
        disabled={off !== null}
        title={off ?? (group ? "Edit SL/TP or close part of every position in the group" : "Edit SL/TP or close part")}
        aria-label={`Edit ${label}`}
        onClick={() => setOpen(open === "edit" ? null : "edit")}
      >
        ✎
      </button>
      {open === "edit" && <EditPopover g={g} anchor={editRef} onClose={close} />}
      {open === "rr" && <RRPopover g={g} anchor={rrRef} onClose={close} />}
      <Outcome outcome={outcome} format={ctx.format} />
    </div>
  );
}
