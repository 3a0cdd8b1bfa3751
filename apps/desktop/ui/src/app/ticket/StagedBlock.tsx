import { formatVolume } from "../../terminal/numbers";
import { ONE_CLICK_HINT, REGULAR_HINT } from "../../terminal/ticket";
import type { TicketModel } from "./useTicket";

/** The order waiting for Confirm, or the hint of how to stage one. */
export function StagedBlock({ ticket }: { ticket: TicketModel }) {
  const { staged } = ticket;
  if (!staged) return <p className="hint-line muted">{ticket.form === "ONE_CLICK" ? ONE_CLICK_HINT : REGULAR_HINT}</p>;
  return (
    <div className="staged" data-testid="ticket-staged">
      <p className="staged-title">
        {staged.side} {staged.action} · {formatVolume(staged.volume)} lots
      </p>
      <p className="muted">Drag the lines on the chart or edit below, then confirm.</p>
      {/* The line stays while the stop is not at a loss, so the buttons under it keep still. */}
      <p className="num reward-risk" data-testid="ticket-reward-risk">
        {ticket.rewardRisk ?? "\u00a0"}
      </p>
      <div className="row">
        <button type="button" onClick={ticket.cancelStaged}>
          Cancel
        </button>
        <button
          type="button"
          className={`primary ${staged.side === "BUY" ? "buy" : "sell"}`}
          data-testid="ticket-confirm"
          disabled={ticket.sending || ticket.locked || !ticket.live || ticket.lotsError !== null}
          title={ticket.lockText ?? ticket.offlineText ?? ticket.lotsError ?? undefined}
          onClick={() => void ticket.confirm()}
        >
          Confirm {staged.side} {formatVolume(staged.volume)}
        </button>
      </div>
    </div>
  );
}
