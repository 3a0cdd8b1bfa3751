import { latestOutcome, onPositionsGone } from "../../terminal/outcomes";
import { flattenPlan } from "../../terminal/positions";
import { useTerminal } from "../../terminal/react/storeContext";
import { useRequestClose } from "./CloseGate";
import { Outcome } from "./Outcome";
import { useListedPositions, useSendOff } from "./positionHooks";
import { useTradingMode } from "../../tradingMode";

export function PositionsTools() {
  const mode = useTradingMode();
  const count = useListedPositions().length;
  const off = useSendOff();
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
          onClick={() => requestClose(flattenPlan(count, mode))}
        >
          Flatten All
        </button>
      )}
    </>
  );
}
