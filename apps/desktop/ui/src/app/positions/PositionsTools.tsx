import { latestOutcome, onPositionsGone } from "../../terminal/outcomes";
import { flattenPlan } from "../../terminal/positions";
import { BRIDGE_OFFLINE_TEXT, bridgeLive } from "../../terminal/store";
import { useTerminal } from "../../terminal/react/storeContext";
import { useRequestClose } from "./CloseGate";
import { Outcome } from "./Outcome";

export function PositionsTools() {
  const count = useTerminal((s) => s.positions.length);
  const off = useTerminal((s) => (bridgeLive(s) ? null : BRIDGE_OFFLINE_TEXT));
  const outcome = useTerminal((s) => latestOutcome(s.outcomes, onPositionsGone(s.positions.map((p) => p.ticket))));
  const requestClose = useRequestClose();
  return (
    <>
      <Outcome outcome={outcome} format={String} />
      {count > 0 && (
        <button
          type="button"
          className="danger"
          data-testid="flatten-all"
          disabled={off !== null}
          title={off ?? undefined}
          onClick={() => requestClose(flattenPlan(count, "live"))}
        >
          Flatten All
        </button>
      )}
    </>
  );
}
