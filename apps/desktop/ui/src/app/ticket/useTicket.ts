// The ticket's state and what the trader's presses do with it; the ticket's components only draw it.
import { useEffect, useMemo, useRef, useState } from "react";
import { useStore } from "zustand";
import { backtestOf, equity as backtestEquity, windowQuotes } from "../../backtest";
import { errorText, isRefusal } from "../../terminal/errors";
import { ticketOutcome } from "../../terminal/outcomes";
import { currentTradingMode, quoteFor, runBacktestCommand, useTradingMode } from "../../tradingMode";
import type { FrontendToBridgeCommand, OrderAction, OrderSide } from "../../terminal/protocol";
import { BRIDGE_OFFLINE_TEXT, bridgeLive, instrumentKey, requiresStopLoss, riskRulesUnknown } from "../../terminal/store";
import {
  applyDraft,
  changeStagedType,
  confirmStaged,
  effectiveTicketForm,
  levelHint,
  oneClickOrder,
  priceSeed,
  readTicketForm,
  refusalNotice,
  rewardRiskText,
  stageOrderFromTicket,
  stagedReference,
  storeTicketForm,
  ticketContract,
  ticketVolume,
  volumeError,
  type Quote,
  type SizingMode,
  type TicketForm,
} from "../../terminal/ticket";
import { defaultDistance, stagedOrderProblems, tradability, type LevelField } from "../../terminal/tradingMath";
import { useTerminal, useTerminalStore } from "../../terminal/react/storeContext";
import type { FieldNote } from "./PriceField";
import { useQuoteRefresh } from "./useQuoteRefresh";


const NO_LEVELS = { entry: 0, sl: 0, tp: 0 };

export function useTicket() {
  const store = useTerminalStore();
  const symbol = useTerminal((s) => s.activeSymbol);
  const info = useTerminal((s) => s.symbolInfos[s.activeSymbol]);
  const account = useTerminal((s) => s.account);
  // In backtest mode the ticket trades the backtest account: its quote and equity; the live
  // account's lock, the broker's trade modes and the live stop-loss rule do not apply.
  const backtest = useTradingMode() === "backtest";
  const quotes = useMemo(() => windowQuotes(store), [store]);
  const backtestAccount = useStore(backtestOf(store).store, (b) => b.account);
  const requireStopLoss = useTerminal(requiresStopLoss) && !backtest;
  const rulesUnknown = useTerminal(riskRulesUnknown);
  const rulesError = useTerminal((s) => s.riskRulesError);
  const live = useTerminal(bridgeLive) || backtest;
  const stagedOrder = useTerminal((s) => s.stagedOrder);
  const liveOutcome = useTerminal((s) => ticketOutcome(s.outcomes));
  const orderOutcome = backtest ? null : liveOutcome;
  const bars = useTerminal((s) => s.barsByKey[instrumentKey(s.activeSymbol, s.timeframe)]);

  const [storedForm, setStoredForm] = useState<TicketForm>(readTicketForm);
  const [orderType, setOrderType] = useState<OrderAction>("MARKET");
  const [sizing, setSizing] = useState<SizingMode>("LOTS");
  const [lotsText, setLotsText] = useState("0.10");
  const [riskText, setRiskText] = useState("1.0");
  const [typed, setTyped] = useState(NO_LEVELS);
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [shownSymbol, setShownSymbol] = useState(symbol);
  if (shownSymbol !== symbol) {
    // Prices typed for another instrument mean nothing here.
    setShownSymbol(symbol);
    setTyped(NO_LEVELS);
    setError(null);
  }

  const form = effectiveTicketForm(storedForm, requireStopLoss);
  const contract = ticketContract(symbol, info);
  const { digits, step } = contract;
  const staged =
    form === "REGULAR" && stagedOrder !== null && stagedOrder.remote !== true && stagedOrder.symbol === symbol ? stagedOrder : null;
  const action = staged?.action ?? orderType;
  const levels = staged ?? typed;
  const equity = backtest ? (backtestAccount === null ? 0 : backtestEquity(backtestAccount)) : (account?.equity ?? 0);
  const locked = !backtest && account?.risk.isLocked === true;
  const lockText = locked ? (account.risk.lockReason ?? "LOCKED") : null;
  const sellRefusal = backtest ? null : tradability(info, "SELL");
  const buyRefusal = backtest ? null : tradability(info, "BUY");
  const notice = refusalNotice(sellRefusal, buyRefusal);
  const currentQuote = (): Quote | null => {
    const q = quoteFor(symbol, quotes);
    return q === undefined ? null : { bid: q.bid, ask: q.ask };
  };
  const quote = currentQuote();
  // A staged order's levels are judged against the live price, and a market order sized by
  // risk follows it: both re-render on quotes, a few times a second.
  useQuoteRefresh(symbol, staged !== null || (form === "REGULAR" && sizing !== "LOTS" && action === "MARKET"), 150);
  const lotsError = volumeError({ form, sizing, lotsText, info: contract.info });

  // The one sizing of the ticket: a side pressed is sized at the quote of that moment, and
  // what is shown (a staged order's side, else Buy) at the quote of this render.
  const volumeFor = (side: OrderSide, at: Quote | null) =>
    ticketVolume({ form, sizing, lotsText, riskText, equity, info: contract.info, side, action, entry: levels.entry, sl: levels.sl, quote: at });
  const volume = volumeFor(staged?.side ?? "BUY", quote);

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
            setTyped(NO_LEVELS);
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

  const send = async (command: FrontendToBridgeCommand): Promise<boolean> => {
    // In backtest mode the command goes to the backtest account and never to the bridge.
    const mode = currentTradingMode();
    if (mode === "live" && !bridgeLive(store.getState())) {
      setError(BRIDGE_OFFLINE_TEXT);
      return false;
    }
    setSending(true);
    try {
      if (mode === "backtest") {
        const refusal = await runBacktestCommand(command);
        if (refusal !== null) {
          setError(refusal);
          return false;
        }
        return true;
      }
      // A live send that fails is the command's failed acknowledgement, which the ticket shows.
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
      if (isRefusal(result)) setError(result.error);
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
      volume: volumeFor(side, currentQuote()),
      digits,
      backtest,
    });
    if (isRefusal(result)) setError(result.error);
    else store.getState().stageOrder(result.order);
  };

  const confirm = async () => {
    if (!staged) return;
    setError(null);
    const result = confirmStaged(staged, sideRefusal(staged.side), currentQuote(), sizing, lotsError);
    if (isRefusal(result)) {
      setError(result.error);
      return;
    }
    if (await send(result.command)) {
      store.getState().clearStagedOrder();
      setTyped(NO_LEVELS);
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

  const setLevel = (level: LevelField, value: number) => {
    if (staged) store.getState().updateStagedOrder({ [level]: value });
    else setTyped((t) => ({ ...t, [level]: value }));
  };

  const typeLots = (text: string) => {
    setLotsText(text);
    setError(null);
  };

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

  return {
    symbol,
    digits,
    step,
    live,
    form,
    storedForm,
    requireStopLoss,
    rulesUnknown,
    rulesError,
    staged,
    action,
    levels,
    sizing,
    lotsText,
    riskText,
    volume,
    lotsError,
    error,
    sending,
    locked,
    lockText,
    offlineText,
    notice,
    rewardRisk,
    orderOutcome,
    setSizing,
    setRiskText,
    typeLots,
    chooseForm,
    chooseType,
    setLevel,
    press,
    confirm,
    cancelStaged: () => store.getState().clearStagedOrder(),
    seed,
    noteFor,
    sideDisabled,
    sideTitle,
  };
}

export type TicketModel = ReturnType<typeof useTicket>;
