import { latestOutcome, onOrdersGone } from "../../terminal/outcomes";
import { useTerminal } from "../../terminal/react/storeContext";
import { Outcome } from "./Outcome";

export function PendingTools() {
  const outcome = useTerminal((s) => latestOutcome(s.outcomes, onOrdersGone(s.pendingOrders.map((o) => o.ticket))));
  return <Outcome outcome={outcome} format={String} />;
}
