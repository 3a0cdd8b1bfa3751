import { useState } from "react";
import { CLOSE_REASON_CHIPS, CLOSE_REASON_MAX, closeDialogTitle, withReason, type CloseRequest } from "../../terminal/positions";
import { Dialog } from "../../terminal/react/Dialog";
import { useSendAll } from "./positionHooks";

export function CloseDialog({ request, reasonRequired, onDone }: { request: CloseRequest; reasonRequired: boolean; onDone: () => void }) {
  const sendAll = useSendAll();
  const [reason, setReason] = useState("");
  const title = closeDialogTitle(request.what, reasonRequired);
  const blocked = reasonRequired && reason.trim() === "";
  return (
    <Dialog title={title} onCancel={onDone} closeLabel="Keep the trade open" testId="close-dialog">
      {reasonRequired ? (
        <>
          <p>
            Your discipline rules ask for a reason before closing by hand. Your stop-loss and take-profit are still in place if
            you keep the trade.
          </p>
          <div className="chips">
            {CLOSE_REASON_CHIPS.map((c) => (
              <button key={c} type="button" className="chip" aria-pressed={reason === c} onClick={() => setReason(c)}>
                {c}
              </button>
            ))}
          </div>
          <label className="field">
            <span>Reason</span>
            <textarea
              maxLength={CLOSE_REASON_MAX}
              placeholder="In your own words"
              value={reason}
              onChange={(e) => setReason(e.target.value)}
            />
          </label>
        </>
      ) : (
        <p>Each position closes at the market price.</p>
      )}
      <footer className="row end">
        <button type="button" onClick={onDone}>
          Keep it open
        </button>
        <button
          type="button"
          className="primary danger"
          disabled={blocked}
          onClick={() => {
            const commands = reasonRequired ? withReason(request.commands, reason) : request.commands;
            onDone();
            void sendAll(commands);
          }}
        >
          Close {request.what}
        </button>
      </footer>
    </Dialog>
  );
}
