import type { ChangeEvent } from "react";
import type { OrderAction } from "../../terminal/protocol";
import { calculatedVolumeText, type SizingMode } from "../../terminal/ticket";
import { PriceField } from "./PriceField";
import type { TicketModel } from "./useTicket";

const ORDER_TYPES: { value: OrderAction; label: string }[] = [
  { value: "MARKET", label: "Market" },
  { value: "LIMIT", label: "Limit" },
  { value: "STOP", label: "Stop" },
];

const SIZING: { value: SizingMode; label: string }[] = [
  { value: "LOTS", label: "Lots" },
  { value: "RISK_PCT", label: "Risk %" },
  { value: "RISK_USD", label: "Risk $" },
];

/** What the trader fills in: order type, size and levels on the regular form, lots alone on the one-click form. */
export function OrderForm({ ticket }: { ticket: TicketModel }) {
  const { form, sizing, lotsError, levels, digits, step, seed, noteFor, setLevel } = ticket;
  // Lots are judged as they are typed: the error line shows at once what is wrong with them.
  const lotsInput = {
    className: "num",
    inputMode: "decimal",
    "aria-invalid": lotsError !== null ? true : undefined,
    "aria-describedby": lotsError !== null ? "ticket-error" : undefined,
    value: ticket.lotsText,
    onChange: (e: ChangeEvent<HTMLInputElement>) => ticket.typeLots(e.target.value),
  } as const;

  if (form === "ONE_CLICK") {
    return (
      <div className="sizing">
        <label htmlFor="ticket-lots">Lots</label>
        <input id="ticket-lots" {...lotsInput} />
      </div>
    );
  }
  return (
    <>
      <div className="segmented" role="group" aria-label="Order type">
        {ORDER_TYPES.map((t) => (
          <button key={t.value} type="button" aria-pressed={ticket.action === t.value} onClick={() => ticket.chooseType(t.value)}>
            {t.label}
          </button>
        ))}
      </div>
      <div className="sizing">
        <label htmlFor="ticket-sizing">Size by</label>
        <select id="ticket-sizing" value={sizing} onChange={(e) => ticket.setSizing(e.target.value as SizingMode)}>
          {SIZING.map((m) => (
            <option key={m.value} value={m.value}>
              {m.label}
            </option>
          ))}
        </select>
        {sizing === "LOTS" ? (
          <input aria-label="Lots" {...lotsInput} />
        ) : (
          <input
            aria-label={sizing === "RISK_PCT" ? "Risk in percent of equity" : "Risk in dollars"}
            className="num"
            inputMode="decimal"
            value={ticket.riskText}
            onChange={(e) => ticket.setRiskText(e.target.value)}
          />
        )}
      </div>
      {sizing !== "LOTS" && (
        <p className="calc num" data-testid="ticket-volume">
          {calculatedVolumeText(ticket.volume, levels.sl)}
        </p>
      )}
      {ticket.action !== "MARKET" && (
        <PriceField
          id="ticket-entry"
          label="Entry Price"
          value={levels.entry}
          digits={digits}
          step={step}
          seed={seed}
          onChange={(v) => setLevel("entry", v)}
          note={noteFor("entry")}
        />
      )}
      <PriceField
        id="ticket-sl"
        label="Stop Loss"
        value={levels.sl}
        digits={digits}
        step={step}
        seed={seed}
        onChange={(v) => setLevel("sl", v)}
        note={noteFor("sl")}
      />
      <PriceField
        id="ticket-tp"
        label="Take Profit"
        value={levels.tp}
        digits={digits}
        step={step}
        seed={seed}
        onChange={(v) => setLevel("tp", v)}
        note={noteFor("tp")}
      />
    </>
  );
}
