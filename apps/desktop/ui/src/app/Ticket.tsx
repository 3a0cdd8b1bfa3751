import { formatPrice, formatReviewMoney } from "../terminal/numbers";
import { outcomeText } from "../terminal/outcomes";
import {
  FORCED_REGULAR_NOTE,
  FORCED_REGULAR_TOOLTIP,
  OFFLINE_NO_QUOTES_NOTE,
  OFFLINE_QUOTES_NOTE,
  RULES_UNKNOWN_TOOLTIP,
  rulesFailureNote,
} from "../terminal/ticket";
import { OrderForm } from "./ticket/OrderForm";
import { SideButton } from "./ticket/SideButton";
import { SpreadBadge } from "./ticket/SpreadBadge";
import { StagedBlock } from "./ticket/StagedBlock";
import { useTicket } from "./ticket/useTicket";
import { useTick } from "../terminal/react/useTick";
import { useStore } from "zustand";
import { RuleWarningsBox, backtestOf, equity, openProfit, type BacktestAccount } from "../backtest";
import { useTerminalStore } from "../terminal/react/storeContext";
import { useTradingMode } from "../tradingMode";

export function OrderTicket() {
  const ticket = useTicket();
  const { symbol, digits, live, form, requireStopLoss, rulesUnknown, rulesError, staged, lotsError, error, lockText, notice, orderOutcome } =
    ticket;
  const backtest = useTradingMode() === "backtest";
  const sessions = backtestOf(useTerminalStore());
  const account = useStore(sessions.store, (b) => b.account);
  const warnings = useStore(sessions.store, (b) => b.warnings);
  // The backtest trades only the replayed symbol, once its account has opened.
  if (backtest && (account === null || account.spec.symbol !== symbol)) return <BacktestNotice symbol={symbol} replayed={account?.spec.symbol ?? null} />;

  return (
    <section className="ticket" aria-label={backtest ? "Backtest order execution" : "Order ticket"} data-testid="order-ticket">
      <div className="segmented form-choice" role="group" aria-label="Ticket form">
        <button type="button" aria-pressed={form === "REGULAR"} onClick={() => ticket.chooseForm("REGULAR")}>
          Regular form
        </button>
        <button
          type="button"
          aria-pressed={form === "ONE_CLICK"}
          disabled={requireStopLoss}
          title={requireStopLoss ? (rulesUnknown ? RULES_UNKNOWN_TOOLTIP : FORCED_REGULAR_TOOLTIP) : undefined}
          onClick={() => ticket.chooseForm("ONE_CLICK")}
        >
          One-click
        </button>
      </div>
      {requireStopLoss && ticket.storedForm === "ONE_CLICK" && !rulesUnknown && <p className="note">{FORCED_REGULAR_NOTE}</p>}
      {rulesError !== null && (
        <p className="note warn" data-testid="ticket-rules">
          {rulesFailureNote(rulesError, rulesUnknown)}
        </p>
      )}

      <div className={live ? "ticket-symbol" : "ticket-symbol stale"}>
        <span className="symbol" data-testid="ticket-symbol">
          {symbol}
        </span>
        <SpreadBadge symbol={symbol} />
        {backtest && <span className="badge sim">Backtest</span>}
      </div>
      {backtest && account !== null && <BacktestAccountBlock account={account} />}

      <div className={live ? "side-buttons" : "side-buttons stale"} data-stale={live ? undefined : "true"}>
        <SideButton
          side="SELL"
          symbol={symbol}
          digits={digits}
          disabled={ticket.sideDisabled("SELL") || staged !== null}
          title={ticket.sideTitle("SELL")}
          onPress={() => ticket.press("SELL")}
        />
        <SideButton
          side="BUY"
          symbol={symbol}
          digits={digits}
          disabled={ticket.sideDisabled("BUY") || staged !== null}
          title={ticket.sideTitle("BUY")}
          onPress={() => ticket.press("BUY")}
        />
      </div>
      {!live && <OfflineNote symbol={symbol} />}
      {lockText !== null && (
        <p className="ticket-lock" data-testid="ticket-lock">
          {lockText}
        </p>
      )}
      {notice !== null && <p className="note warn">{notice}</p>}

      <OrderForm ticket={ticket} />

      <StagedBlock ticket={ticket} />

      {(error ?? lotsError) !== null && (
        <p className="error" role="alert" id="ticket-error" data-testid="ticket-error">
          {error ?? lotsError}
        </p>
      )}
      {backtest && <RuleWarningsBox warnings={warnings} />}
      {orderOutcome !== null && (
        <p className={`ack ${orderOutcome.ack.success ? "ok" : "bad"}`} role="status" data-testid="ticket-ack">
          {outcomeText(orderOutcome, (p) => formatPrice(p, digits))}
        </p>
      )}
    </section>
  );
}

/** Shown only while the Expert Advisor is away, when no quote moves: whether the prices on the
 * buttons are old ones or none ever came. */
function OfflineNote({ symbol }: { symbol: string }) {
  const tick = useTick(symbol);
  return (
    <p className="note warn" data-testid="ticket-offline">
      {tick === undefined ? OFFLINE_NO_QUOTES_NOTE : OFFLINE_QUOTES_NOTE}
    </p>
  );
}

/** The ticket in backtest mode when it cannot trade this symbol: what to do instead. */
function BacktestNotice({ symbol, replayed }: { symbol: string; replayed: string | null }) {
  return (
    <section className="ticket" aria-label="Order execution" data-testid="order-ticket">
      <div className="ticket-symbol">
        <span className="symbol" data-testid="ticket-symbol">
          {symbol}
        </span>
        <span className="badge sim">Backtest</span>
      </div>
      <p className="note" data-testid="ticket-backtest-notice">
        {replayed === null
          ? "Backtest mode is on. Pick where the replay starts on the main chart to open the backtest account."
          : `Backtest mode is on and replays ${replayed}. Trade it on the main chart; the live account is not traded until you switch back to Live.`}
      </p>
    </section>
  );
}

function BacktestAccountBlock({ account }: { account: BacktestAccount }) {
  const open = openProfit(account);
  return (
    <dl className="ticket-backtest-account" aria-label="Backtest account" data-testid="ticket-backtest-account">
      <dt>Balance</dt>
      <dd>{formatReviewMoney(account.balance)}</dd>
      <dt>Equity</dt>
      <dd>{formatReviewMoney(equity(account))}</dd>
      <dt>Open P/L</dt>
      <dd>{formatReviewMoney(open, true)}</dd>
    </dl>
  );
}
