import { useEffect, useRef, useState, type ChangeEvent, type KeyboardEvent } from "react";
import { errorText } from "../terminal/errors";
import { formatPrice, formatVolume } from "../terminal/numbers";
import type { FrontendToBridgeCommand, OrderAction, OrderSide, TickMessage } from "../terminal/protocol";
import { isOrderSend, latestOutcome, outcomeText } from "../terminal/outcomes";
import { BRIDGE_OFFLINE_TEXT, bridgeLive, instrumentKey, requiresStopLoss, riskRulesUnknown } from "../terminal/store";
import {
  FORCED_REGULAR_NOTE,
  FORCED_REGULAR_TOOLTIP,
  OFFLINE_QUOTES_NOTE,
  ONE_CLICK_HINT,
  REGULAR_HINT,
  RULES_UNKNOWN_TOOLTIP,
  applyDraft,
  calculatedVolumeText,
  changeStagedType,
  confirmStaged,
  effectiveTicketForm,
  levelHint,
  oneClickOrder,
  priceFromText,
  priceSeed,
  priceText,
  readTicketForm,
  refusalNotice,
  rewardRiskText,
  rulesFailureNote,
  sanitizePriceText,
  stageOrderFromTicket,
  stagedReference,
  stepPrice,
  storeTicketForm,
  ticketContract,
  ticketVolume,
  volumeError,
  type Quote,
  type SizingMode,
  type TicketForm,
} from "../terminal/ticket";
import { defaultDistance, stagedOrderProblems, tradability, type LevelField } from "../terminal/tradingMath";
import { useTerminal, useTerminalStore } from "./storeContext";
import { useTickText } from "./useTick";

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

const REPEAT_DELAY_MS = 380;
const REPEAT_EVERY_MS = 55;

function quoteOf(tick: TickMessage | undefined): Quote | null {
  return tick ? { bid: tick.bid, ask: tick.ask } : null;
}

/**
 * Re-renders on quotes, at most every `ms`, while `enabled`. A quote that comes inside the
 * interval is shown at its end, so the last price of a burst is never left out.
 */
function useQuoteRefresh(symbol: string, enabled: boolean, ms: number): void {
  const store = useTerminalStore();
  const [, setCount] = useState(0);
  useEffect(() => {
    if (!enabled) return undefined;
    let last = 0;
    let pending: ReturnType<typeof setTimeout> | null = null;
    const render = () => {
      pending = null;
      last = Date.now();
      setCount((c) => c + 1);
    };
    const unsubscribe = store.getState().subscribeTicks(symbol, () => {
      if (pending !== null) return;
      const wait = last + ms - Date.now();
      if (wait <= 0) render();
      else pending = setTimeout(render, wait);
    });
    return () => {
      unsubscribe();
      if (pending !== null) clearTimeout(pending);
    };
  }, [store, symbol, enabled, ms]);
}

interface PriceFieldProps {
  id: string;
  label: string;
  value: number;
  digits: number;
  step: number;
  seed: () => number | null;
  onChange: (value: number) => void;
  /**
   * The line under the field: money at the level, or why the level is on the wrong side.
   * Undefined shows no line; null keeps the line empty, so the ticket keeps its height.
   */
  note?: FieldNote | null | undefined;
}

/** What the line under a price field says; `problem` marks the field as wrong. */
interface FieldNote {
  text: string;
  problem: boolean;
}

function PriceField({ id, label, value, digits, step, seed, onChange, note }: PriceFieldProps) {
  const [editing, setEditing] = useState<string | null>(null);
  const repeat = useRef<{ delay: ReturnType<typeof setTimeout> | null; every: ReturnType<typeof setInterval> | null }>({
    delay: null,
    every: null,
  });
  const valueRef = useRef(value);
  useEffect(() => {
    valueRef.current = value;
  }, [value]);

  const stepOnce = (direction: 1 | -1, steps = 1) => {
    const next = stepPrice(valueRef.current, direction, steps, step, seed(), digits);
    if (next !== null) {
      valueRef.current = next;
      onChange(next);
      setEditing(null);
    }
  };
  const stopRepeat = () => {
    if (repeat.current.delay !== null) clearTimeout(repeat.current.delay);
    if (repeat.current.every !== null) clearInterval(repeat.current.every);
    repeat.current = { delay: null, every: null };
  };
  const startRepeat = (direction: 1 | -1) => {
    stopRepeat();
    stepOnce(direction);
    repeat.current.delay = setTimeout(() => {
      repeat.current.every = setInterval(() => stepOnce(direction), REPEAT_EVERY_MS);
    }, REPEAT_DELAY_MS);
  };
  useEffect(() => stopRepeat, []);

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
    e.preventDefault();
    stepOnce(e.key === "ArrowUp" ? 1 : -1, e.shiftKey ? 10 : 1);
  };

  return (
    <div className="field price-field">
      <label htmlFor={id}>{label}</label>
      <div className="price-input">
        <button
          type="button"
          className="step"
          aria-label={`${label} down`}
          tabIndex={-1}
          onPointerDown={() => startRepeat(-1)}
          onPointerUp={stopRepeat}
          onPointerLeave={stopRepeat}
        >
          −
        </button>
        <input
          id={id}
          inputMode="decimal"
          autoComplete="off"
          placeholder="Not set"
          aria-invalid={note?.problem === true ? true : undefined}
          aria-describedby={note?.problem === true ? `${id}-hint` : undefined}
          value={editing ?? priceText(value, digits)}
          onFocus={() => setEditing(priceText(value, digits))}
          onBlur={() => setEditing(null)}
          onKeyDown={onKeyDown}
          onChange={(e) => {
            const text = sanitizePriceText(e.target.value);
            if (text === null) return;
            setEditing(text);
            const v = priceFromText(text);
            if (v !== null) onChange(v);
          }}
        />
        <button
          type="button"
          className="step"
          aria-label={`${label} up`}
          tabIndex={-1}
          onPointerDown={() => startRepeat(1)}
          onPointerUp={stopRepeat}
          onPointerLeave={stopRepeat}
        >
          +
        </button>
        <button
          type="button"
          className="clear"
          aria-label={`Clear ${label}`}
          title={`Clear ${label}`}
          // Tab goes from field to field; the pointer still reaches it.
          tabIndex={-1}
          disabled={!(value > 0)}
          onClick={() => {
            onChange(0);
            setEditing(null);
          }}
        >
          ×
        </button>
      </div>
      {note !== undefined && (
        <span
          id={`${id}-hint`}
          className={`hint ${note === null ? "" : note.problem ? "bad" : note.text.startsWith("-") ? "down" : "up"}`}
          title={note?.text}
          data-testid={`${id}-hint`}
        >
          {note?.text ?? "\u00a0"}
        </span>
      )}
    </div>
  );
}

function SideButton({
  side,
  symbol,
  digits,
  disabled,
  title,
  onPress,
}: {
  side: OrderSide;
  symbol: string;
  digits: number;
  disabled: boolean;
  title: string | undefined;
  onPress: () => void;
}) {
  const priceRef = useTickText<HTMLSpanElement>(symbol, (t) =>
    t ? formatPrice(side === "BUY" ? t.ask : t.bid, digits) : "---",
  );
  return (
    <button
      type="button"
      className={`side-button ${side === "BUY" ? "buy" : "sell"}`}
      data-testid={`ticket-${side.toLowerCase()}`}
      disabled={disabled}
      title={title}
      onClick={onPress}
    >
      <span className="side-label">{side === "BUY" ? "Buy" : "Sell"}</span>
      <span className="side-price num" ref={priceRef}>
        ---
      </span>
    </button>
  );
}

function SpreadBadge({ symbol }: { symbol: string }) {
  const ref = useTickText<HTMLSpanElement>(symbol, (t) => (t ? `${t.spread} pts` : "-- pts"));
  return (
    <span className="spread num" ref={ref} data-testid="ticket-spread">
      -- pts
    </span>
  );
}

export function OrderTicket() {
  const store = useTerminalStore();
  const symbol = useTerminal((s) => s.activeSymbol);
  const info = useTerminal((s) => s.symbolInfos[s.activeSymbol]);
  const account = useTerminal((s) => s.account);
  const requireStopLoss = useTerminal(requiresStopLoss);
  const rulesUnknown = useTerminal(riskRulesUnknown);
  const rulesError = useTerminal((s) => s.riskRulesError);
  const live = useTerminal(bridgeLive);
  const stagedOrder = useTerminal((s) => s.stagedOrder);
  const orderOutcome = useTerminal((s) => latestOutcome(s.outcomes, isOrderSend));
  const bars = useTerminal((s) => s.barsByKey[instrumentKey(s.activeSymbol, s.timeframe)]);

  const [storedForm, setStoredForm] = useState<TicketForm>(readTicketForm);
  const [orderType, setOrderType] = useState<OrderAction>("MARKET");
  const [sizing, setSizing] = useState<SizingMode>("LOTS");
  const [lotsText, setLotsText] = useState("0.10");
  const [riskText, setRiskText] = useState("1.0");
  const [typed, setTyped] = useState({ entry: 0, sl: 0, tp: 0 });
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [shownSymbol, setShownSymbol] = useState(symbol);
  if (shownSymbol !== symbol) {
    // Prices typed for another instrument mean nothing here.
    setShownSymbol(symbol);
    setTyped({ entry: 0, sl: 0, tp: 0 });
    setError(null);
  }

  const form = effectiveTicketForm(storedForm, requireStopLoss);
  const contract = ticketContract(symbol, info);
  const { digits, step } = contract;
  const staged =
    form === "REGULAR" && stagedOrder !== null && stagedOrder.remote !== true && stagedOrder.symbol === symbol ? stagedOrder : null;
  const action = staged?.action ?? orderType;
  const levels = staged ?? typed;
  const equity = account?.equity ?? 0;
  const locked = account?.risk.isLocked === true;
  const lockText = locked ? (account.risk.lockReason ?? "LOCKED") : null;
  const sellRefusal = tradability(info, "SELL");
  const buyRefusal = tradability(info, "BUY");
  const notice = refusalNotice(sellRefusal, buyRefusal);
  const quote = quoteOf(store.getState().lastTick(symbol));
  // A staged order's levels are judged against the live price, and a market order sized by
  // risk follows it: both re-render on quotes, a few times a second.
  useQuoteRefresh(symbol, staged !== null || (form === "REGULAR" && sizing !== "LOTS" && action === "MARKET"), 150);
  const lotsError = volumeError({ form, sizing, lotsText, info: contract.info });

  const volume = ticketVolume({
    form,
    sizing,
    lotsText,
    riskText,
    equity,
    info: contract.info,
    side: staged?.side ?? "BUY",
    action,
    entry: levels.entry,
    sl: levels.sl,
    quote,
  });

  useEffect(() => {
    if (staged && staged.volume !== volume) store.getState().updateStagedOrder({ volume });
  }, [store, staged, volume]);

  // Drafts from the chart or another window: read through a ref so that the
  // subscription sees the current inputs without being renewed on every render.
  const latest = useRef({ volume, digits, bars, point: contract.point, sizing });
  useEffect(() => {
    latest.current = { volume, digits, bars, point: contract.point, sizing };
  });
  useEffect(
    () =>
      store.subscribe(
        (s) => s.orderDraft,
        (draft) => {
          const s = store.getState();
          if (draft === null || draft.symbol !== s.activeSymbol) return;
          const { volume: v, digits: d, bars: b, point, sizing: mode } = latest.current;
          setStoredForm("REGULAR");
          s.clearStagedOrder();
          const outcome = applyDraft(draft, defaultDistance(b ?? [], point), d, v);
          if (outcome.staged) {
            setTyped({ entry: 0, sl: 0, tp: 0 });
            s.stageOrder(outcome.staged);
          } else if (outcome.fill) {
            const fill = outcome.fill;
            setOrderType(fill.action);
            setTyped({ entry: fill.entry, sl: fill.sl, tp: fill.tp });
            if (mode === "LOTS") setSizing("RISK_PCT");
          }
        },
      ),
    [store],
  );

  const sideRefusal = (side: OrderSide) => (side === "BUY" ? buyRefusal : sellRefusal);
  const currentQuote = () => quoteOf(store.getState().lastTick(symbol));

  const send = async (command: FrontendToBridgeCommand): Promise<boolean> => {
    if (!bridgeLive(store.getState())) {
      setError(BRIDGE_OFFLINE_TEXT);
      return false;
    }
    setSending(true);
    try {
      await store.getState().sendCommand(command);
      return true;
    } catch (e) {
      setError(errorText(e));
      return false;
    } finally {
      setSending(false);
    }
  };

  const press = (side: OrderSide) => {
    setError(null);
    if (form === "ONE_CLICK") {
      const result = oneClickOrder(symbol, side, volume, sideRefusal(side), lotsError);
      if ("error" in result) setError(result.error);
      else void send(result.command);
      return;
    }
    const refusal = sideRefusal(side) ?? lotsError;
    if (refusal !== null) {
      setError(refusal);
      return;
    }
    const result = stageOrderFromTicket({
      symbol,
      side,
      action: orderType,
      quote: currentQuote(),
      distance: defaultDistance(bars ?? [], contract.point),
      typedEntry: typed.entry,
      typedSl: typed.sl,
      typedTp: typed.tp,
      volume: ticketVolume({
        form,
        sizing,
        lotsText,
        riskText,
        equity,
        info: contract.info,
        side,
        action: orderType,
        entry: typed.entry,
        sl: typed.sl,
        quote: currentQuote(),
      }),
      digits,
      backtest: false,
    });
    if ("error" in result) setError(result.error);
    else store.getState().stageOrder(result.order);
  };

  const confirm = async () => {
    if (!staged) return;
    setError(null);
    const result = confirmStaged(staged, sideRefusal(staged.side), currentQuote(), sizing, lotsError);
    if ("error" in result) {
      setError(result.error);
      return;
    }
    if (await send(result.command)) {
      store.getState().clearStagedOrder();
      setTyped({ entry: 0, sl: 0, tp: 0 });
    }
  };

  const chooseType = (next: OrderAction) => {
    if (staged) {
      const moved = changeStagedType(staged, next, currentQuote(), defaultDistance(bars ?? [], contract.point), digits);
      store.getState().updateStagedOrder({ action: moved.action, entry: moved.entry, sl: moved.sl, tp: moved.tp });
    } else {
      setOrderType(next);
    }
  };

  const setLevel = (level: "entry" | "sl" | "tp", value: number) => {
    if (staged) store.getState().updateStagedOrder({ [level]: value });
    else setTyped((t) => ({ ...t, [level]: value }));
  };

  // Lots are judged as they are typed: the error line shows at once what is wrong with them.
  const lotsInput = {
    className: "num",
    inputMode: "decimal",
    "aria-invalid": lotsError !== null ? true : undefined,
    "aria-describedby": lotsError !== null ? "ticket-error" : undefined,
    value: lotsText,
    onChange: (e: ChangeEvent<HTMLInputElement>) => {
      setLotsText(e.target.value);
      setError(null);
    },
  } as const;

  const chooseForm = (next: TicketForm) => {
    setError(null);
    if (next === "ONE_CLICK") store.getState().clearStagedOrder();
    setStoredForm(next);
    storeTicketForm(next);
  };

  const seed = () => priceSeed(currentQuote(), staged?.side ?? null, digits);
  const reference = staged ? stagedReference(staged, quote) : 0;
  const problems = staged ? stagedOrderProblems(staged, quote?.bid ?? Number.NaN, quote?.ask ?? Number.NaN) : [];
  // While staged every field keeps its note line, filled or not: a moving price changes the
  // text, never the height, so Confirm stays under the pointer.
  const noteFor = (field: LevelField): FieldNote | null | undefined => {
    if (!staged) return undefined;
    const problem = problems.find((p) => p.field === field);
    if (problem) return { text: problem.text, problem: true };
    const money = field === "entry" ? null : levelHint(staged, reference, staged[field], contract.info, equity);
    return money === null ? null : { text: money, problem: false };
  };
  const rewardRisk = staged ? rewardRiskText(staged, reference, contract.info) : null;
  // Without the Expert Advisor nothing can be sent, and the prices on the buttons are old.
  const offlineText = live ? null : BRIDGE_OFFLINE_TEXT;
  const sideDisabled = (side: OrderSide) => locked || !live || sideRefusal(side) !== null || sending;
  const sideTitle = (side: OrderSide) => lockText ?? offlineText ?? sideRefusal(side) ?? undefined;

  return (
    <section className="ticket" aria-label="Order ticket" data-testid="order-ticket">
      <div className="segmented form-choice" role="group" aria-label="Ticket form">
        <button type="button" aria-pressed={form === "REGULAR"} onClick={() => chooseForm("REGULAR")}>
          Regular form
        </button>
        <button
          type="button"
          aria-pressed={form === "ONE_CLICK"}
          disabled={requireStopLoss}
          title={requireStopLoss ? (rulesUnknown ? RULES_UNKNOWN_TOOLTIP : FORCED_REGULAR_TOOLTIP) : undefined}
          onClick={() => chooseForm("ONE_CLICK")}
        >
          One-click
        </button>
      </div>
      {requireStopLoss && storedForm === "ONE_CLICK" && !rulesUnknown && <p className="note">{FORCED_REGULAR_NOTE}</p>}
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
      </div>

      <div className={live ? "side-buttons" : "side-buttons stale"} data-stale={live ? undefined : "true"}>
        <SideButton
          side="SELL"
          symbol={symbol}
          digits={digits}
          disabled={sideDisabled("SELL") || staged !== null}
          title={sideTitle("SELL")}
          onPress={() => press("SELL")}
        />
        <SideButton
          side="BUY"
          symbol={symbol}
          digits={digits}
          disabled={sideDisabled("BUY") || staged !== null}
          title={sideTitle("BUY")}
          onPress={() => press("BUY")}
        />
      </div>
      {!live && (
        <p className="note warn" data-testid="ticket-offline">
          {OFFLINE_QUOTES_NOTE}
        </p>
      )}
      {lockText !== null && (
        <p className="ticket-lock" data-testid="ticket-lock">
          {lockText}
        </p>
      )}
      {notice !== null && <p className="note warn">{notice}</p>}

      {form === "REGULAR" && (
        <>
          <div className="segmented" role="group" aria-label="Order type">
            {ORDER_TYPES.map((t) => (
              <button key={t.value} type="button" aria-pressed={action === t.value} onClick={() => chooseType(t.value)}>
                {t.label}
              </button>
            ))}
          </div>
          <div className="sizing">
            <label htmlFor="ticket-sizing">Size by</label>
            <select id="ticket-sizing" value={sizing} onChange={(e) => setSizing(e.target.value as SizingMode)}>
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
                value={riskText}
                onChange={(e) => setRiskText(e.target.value)}
              />
            )}
          </div>
          {sizing !== "LOTS" && (
            <p className="calc num" data-testid="ticket-volume">
              {calculatedVolumeText(volume, levels.sl)}
            </p>
          )}
          {action !== "MARKET" && (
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
      )}
      {form === "ONE_CLICK" && (
        <div className="sizing">
          <label htmlFor="ticket-lots">Lots</label>
          <input id="ticket-lots" {...lotsInput} />
        </div>
      )}

      {staged ? (
        <div className="staged" data-testid="ticket-staged">
          <p className="staged-title">
            {staged.side} {staged.action} · {formatVolume(staged.volume)} lots
          </p>
          <p className="muted">Drag the lines on the chart or edit below, then confirm.</p>
          {/* The line stays while the stop is not at a loss, so the buttons under it keep still. */}
          <p className="num reward-risk" data-testid="ticket-reward-risk">
            {rewardRisk ?? "\u00a0"}
          </p>
          <div className="row">
            <button type="button" onClick={() => store.getState().clearStagedOrder()}>
              Cancel
            </button>
            <button
              type="button"
              className={`primary ${staged.side === "BUY" ? "buy" : "sell"}`}
              data-testid="ticket-confirm"
              disabled={sending || locked || !live || lotsError !== null}
              title={lockText ?? offlineText ?? lotsError ?? undefined}
              onClick={() => void confirm()}
            >
              Confirm {staged.side} {formatVolume(staged.volume)}
            </button>
          </div>
        </div>
      ) : (
        <p className="hint-line muted">{form === "ONE_CLICK" ? ONE_CLICK_HINT : REGULAR_HINT}</p>
      )}

      {(error ?? lotsError) !== null && (
        <p className="error" role="alert" id="ticket-error" data-testid="ticket-error">
          {error ?? lotsError}
        </p>
      )}
      {orderOutcome !== null && (
        <p className={`ack ${orderOutcome.ack.success ? "ok" : "bad"}`} role="status" data-testid="ticket-ack">
          {outcomeText(orderOutcome, (p) => formatPrice(p, digits))}
        </p>
      )}
    </section>
  );
}
