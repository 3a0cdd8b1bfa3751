// The simulated bridge: one account with prices, orders, fills, closed deals, bars,
// a symbol list and price alerts, answering every command as the bridge would, so
// the interface runs in a plain browser.

import type { RulesCalls } from "../cloudFacade";
import { ALERTS_PER_ACCOUNT, detectCross, normalizeAlert, validateAlert, type CrossSide } from "../alertRules";
import { roundCents, roundTo } from "../numbers";
import {
  readPriceAlert,
  type BridgeToFrontendMessage,
  type ClosedDealItem,
  type ExecutionAckMessage,
  type FrontendToBridgeCommand,
  type OrderSendCommand,
  type PendingOrderItem,
  type PositionItem,
  type PriceAlert,
  type SymbolInfoMessage,
} from "../protocol";
import { BRIDGE_OFFLINE_TEXT } from "../slices/commands";
import { readStoredList, writeStorage } from "../storage";
import { closePrice, moneyAtTarget, sidePrice, tradability } from "../tradingMath";
import {
  ListenerSet,
  type BridgeTransport,
  type ConnectionState,
  type ConnectionStateListener,
  type MessageListener,
} from "../transport";
import { simBars } from "./bars";
import { simInstrument, simSymbolInfo, simSymbolList, spreadPoints } from "./instruments";
import { SimRiskGuard } from "./mockRiskGuard";

export const MOCK_KIND = "mock";
export const MOCK_LOGIN = 10482911;
export const MOCK_EA_VERSION = "0.8.0-sim";
export const MOCK_ALERTS_KEY = "varnello:mock:alerts:v1";
export const MOCK_TICK_MS = 250;
export const MOCK_START_BALANCE = 10_000;
export const MOCK_MARGIN_PER_POSITION = 240;
export const RETCODE_DONE = 10009;
export const RETCODE_FAILED = 10036;
export const POSITION_NOT_FOUND = "Position not found";
export const ORDER_NOT_FOUND = "Pending order not found";
export const INVALID_VOLUME = "Invalid volume";
export const STOP_LOSS_REQUIRED = "Risk Guard requires a stop-loss on every trade";
const EVERY_ALERT_PAUSE_SEC = 60;

export interface MockOptions {
  /** Milliseconds since the epoch; the simulated broker's clock is UTC. */
  now?: () => number;
  /** A number in [0, 1). */
  random?: () => number;
  tickMs?: number;
  /** Quotes per clock step, for load runs; the account and lists still go out once a step. */
  quotesPerTick?: number;
  /** False: the simulated terminal runs without BridgeEA until `attachEa`, as before a set-up. */
  eaAttached?: boolean;
}

interface Quote {
  bid: number;
  ask: number;
}

export class MockTransport implements BridgeTransport {
  readonly kind = MOCK_KIND;

  private readonly now: () => number;
  private readonly random: () => number;
  private readonly tickMs: number;
  private readonly quotesPerTick: number;
  private readonly messages = new ListenerSet<Parameters<MessageListener>[0]>();
  private readonly states = new ListenerSet<ConnectionState>();
  private state: ConnectionState = "disconnected";
  private timer: ReturnType<typeof setInterval> | null = null;
  private eaAttached: boolean;

  private balance = MOCK_START_BALANCE;
  private positions: PositionItem[];
  private pending: PendingOrderItem[] = [];
  private deals: ClosedDealItem[];
  private nextTicket = 84729200;
  private readonly guard: SimRiskGuard;
  private activeSymbol = "XAUUSD";
  /** Mid price per symbol; each symbol keeps its own so positions elsewhere stay valued right. */
  private readonly prices = new Map<string, number>();
  private alerts: PriceAlert[];
  private readonly alertSides = new Map<string, CrossSide>();

  constructor(options: MockOptions = {}) {
    this.now = options.now ?? (() => Date.now());
    this.random = options.random ?? Math.random;
    this.tickMs = options.tickMs ?? MOCK_TICK_MS;
    this.quotesPerTick = Math.max(1, Math.trunc(options.quotesPerTick ?? 1));
    this.eaAttached = options.eaAttached ?? true;
    this.guard = new SimRiskGuard(MOCK_LOGIN, () => this.nowSec(), MOCK_START_BALANCE);
    const nowSec = this.nowSec();
    this.positions = [
      {
        ticket: 84729104,
        symbol: "XAUUSD",
        side: "BUY",
        volume: 0.2,
        openPrice: 2641.5,
        sl: 2635,
        tp: 2656,
        profit: 74,
        swap: -0.6,
        openTime: nowSec - 30 * 60,
      },
    ];
    const initial: [string, "BUY" | "SELL", number, number, number, number][] = [
      ["XAUUSD", "BUY", 0.3, 2631.4, 2638.9, 225],
      ["EURUSD", "SELL", 1, 1.0581, 1.0596, -150],
      ["XAUUSD", "SELL", 0.2, 2652.1, 2647.6, 90],
    ];
    this.deals = initial.map(([symbol, side, volume, openPrice, close, netProfit], i) => {
      const closeTime = nowSec - (3 - i) * 86400;
      return {
        dealTicket: 55_100_000 + i,
        positionId: 84_700_000 + i,
        symbol,
        side,
        volume,
        openPrice,
        closePrice: close,
        sl: 0,
        initialSl: 0,
        tp: 0,
        commission: -3.5,
        swap: 0,
        netProfit,
        balanceAfter: 0,
        openTime: closeTime - 5400,
        closeTime,
      };
    });
    this.alerts = readStoredAlerts();
  }

  // ---- transport interface -------------------------------------------------------

  connect(): Promise<void> {
    if (this.state !== "connected") {
      this.setState("connected");
      if (this.eaAttached) this.startEa();
      else this.emit({ type: "BRIDGE_STATUS", mt5Connected: false, eaVersion: null, accountLogin: null });
    }
    return Promise.resolve();
  }

  /** BridgeEA comes onto a chart of the simulated terminal and connects. */
  attachEa(): void {
    this.eaAttached = true;
    if (this.state === "connected" && this.timer === null) this.startEa();
  }

  private startEa(): void {
    this.emit({ type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: MOCK_EA_VERSION, accountLogin: MOCK_LOGIN });
    this.emit(simSymbolInfo(this.activeSymbol));
    this.timer = setInterval(() => this.tick(), this.tickMs);
  }

  disconnect(): Promise<void> {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    this.setState("disconnected");
    return Promise.resolve();
  }

  subscribe(listener: MessageListener): () => void {
    return this.messages.add(listener);
  }

  onConnectionState(listener: ConnectionStateListener): () => void {
    return this.states.add(listener);
  }

  send(command: FrontendToBridgeCommand): Promise<void> {
    // Without BridgeEA the bridge has no one to hand a command to.
    if (!this.eaAttached) return Promise.reject(new Error(BRIDGE_OFFLINE_TEXT));
    try {
      this.handle(command);
      return Promise.resolve();
    } catch (e) {
      return Promise.reject(e instanceof Error ? e : new Error(String(e)));
    }
  }

  // ---- simulation ---------------------------------------------------------------------

  private nowSec(): number {
    return Math.floor(this.now() / 1000);
  }

  private setState(next: ConnectionState): void {
    this.state = next;
    this.states.emit(next);
  }

  get connectionState(): ConnectionState {
    return this.state;
  }

  private emit(message: BridgeToFrontendMessage): void {
    this.messages.emit(message);
  }

  private info(symbol: string): SymbolInfoMessage {
    return simSymbolInfo(symbol);
  }

  private price(symbol: string): number {
    return this.prices.get(symbol) ?? simInstrument(symbol).basePrice;
  }

  private quote(symbol: string): Quote {
    const { digits, point } = this.info(symbol);
    const bid = roundTo(this.price(symbol), digits);
    return { bid, ask: roundTo(bid + spreadPoints(digits) * point, digits) };
  }

  private profitOf(p: Pick<PositionItem, "symbol" | "side" | "volume" | "openPrice">): number {
    const { bid, ask } = this.quote(p.symbol);
    const { tickSize, tickValue } = this.info(p.symbol);
    return moneyAtTarget(p.side, p.volume, p.openPrice, closePrice(p.side, bid, ask), tickSize, tickValue);
  }

  /** Swap is part of a position's floating result, so it counts in the equity too. */
  private equity(): number {
    return this.balance + this.positions.reduce((sum, p) => sum + p.profit + p.swap, 0);
  }

  /** One step of the 250 ms clock. */
  tick(): void {
    const symbol = this.activeSymbol;
    const inst = simInstrument(symbol);
    const { digits } = this.info(symbol);
    let q = this.quote(symbol);
    for (let i = 0; i < this.quotesPerTick; i++) {
      this.prices.set(symbol, this.price(symbol) + (this.random() - 0.49) * 0.0001 * inst.basePrice);
      q = this.quote(symbol);
      this.emit({ type: "TICK", symbol, bid: q.bid, ask: q.ask, spread: spreadPoints(digits), ts: this.now() });
    }

    this.positions = this.positions.map((p) => (p.symbol === symbol ? { ...p, profit: this.profitOf(p) } : p));
    let equity = roundCents(this.equity());
    // The simulated day starts at the starting balance.
    const { dailyLoss, drawdown, flatten } = this.guard.evaluate(equity, MOCK_START_BALANCE);
    if (flatten) {
      for (const p of [...this.positions]) this.closePosition(p, 0);
      equity = roundCents(this.equity());
    }
    const { rules, lock } = this.guard;
    const margin = MOCK_MARGIN_PER_POSITION * this.positions.length;
    this.emit({
      type: "ACCOUNT_STATE",
      login: MOCK_LOGIN,
      serverTime: this.nowSec(),
      balance: roundCents(this.balance),
      equity,
      margin,
      freeMargin: roundCents(equity - margin),
      risk: {
        dailyLossUsed: dailyLoss,
        dailyLossLimit: rules.dailyLossLimitUsd,
        maxLossUsed: drawdown,
        maxLossLimit: rules.maxLossLimitUsd,
        isLocked: lock !== null,
        permanentLock: lock?.permanent === true,
        lockReason: lock?.reason ?? null,
        lossStreak: 0,
      },
    });

    this.fillPendingOrders();
    this.checkAlerts(q.bid);
    this.emit({ type: "POSITIONS", items: [...this.positions] });
    this.emit({ type: "PENDING_ORDERS", items: [...this.pending] });
  }

  private fillPendingOrders(): void {
    const remaining: PendingOrderItem[] = [];
    for (const o of this.pending) {
      const { bid, ask } = this.quote(o.symbol);
      const triggered =
        o.side === "BUY"
          ? o.action === "LIMIT"
            ? ask <= o.price
            : ask >= o.price
          : o.action === "LIMIT"
            ? bid >= o.price
            : bid <= o.price;
      if (!triggered || o.action === "MARKET") {
        remaining.push(o);
        continue;
      }
      this.positions.push({
        ticket: o.ticket,
        symbol: o.symbol,
        side: o.side,
        volume: o.volume,
        openPrice: sidePrice(o.side, bid, ask),
        sl: o.sl,
        tp: o.tp,
        profit: 0,
        swap: 0,
        openTime: this.nowSec(),
      });
    }
    this.pending = remaining;
  }

  private checkAlerts(price: number): void {
    const nowSec = this.nowSec();
    let fired = 0;
    this.alerts = this.alerts.map((alert) => {
      const after = this.checkAlert(alert, price, nowSec);
      if (after !== alert) fired++;
      return after;
    });
    if (fired > 0) {
      this.storeAlerts();
      this.emitAlerts();
    }
  }

  /** The alert after one check: the same object when it did not fire. */
  private checkAlert(alert: PriceAlert, price: number, nowSec: number): PriceAlert {
    if (!alert.active || alert.kind !== "PRICE" || alert.symbol !== this.activeSymbol) return alert;
    if (alert.repeat === "EVERY" && alert.firedAt > 0 && nowSec - alert.firedAt < EVERY_ALERT_PAUSE_SEC) return alert;
    const result = detectCross(this.alertSides.get(alert.id) ?? 0, price, alert.level, alert.condition);
    this.alertSides.set(alert.id, result.side);
    if (result.fired === null) return alert;
    const next: PriceAlert = {
      ...alert,
      firedAt: nowSec,
      fireCount: alert.fireCount + 1,
      active: alert.repeat === "EVERY",
    };
    this.emit({
      type: "ALERT_FIRED",
      eventId: `${alert.id}-${next.fireCount}-${this.now()}`,
      accountLogin: MOCK_LOGIN,
      id: alert.id,
      symbol: alert.symbol,
      kind: alert.kind,
      condition: alert.condition,
      direction: result.fired,
      level: alert.level,
      price,
      value: price,
      timeframe: alert.timeframe,
      length: alert.length,
      message: alert.message,
      notifyTelegram: alert.notifyTelegram,
      repeat: alert.repeat,
      time: nowSec,
    });
    return next;
  }

  // ---- commands -------------------------------------------------------------------------

  private ack(requestId: string, orderTicket: number | null, dealTicket: number | null): void {
    this.emit({ type: "EXECUTION_ACK", requestId, success: true, retcode: RETCODE_DONE, orderTicket, dealTicket, errorMessage: null });
  }

  private refuse(requestId: string, reason: string): ExecutionAckMessage {
    const ack: ExecutionAckMessage = {
      type: "EXECUTION_ACK",
      requestId,
      success: false,
      retcode: RETCODE_FAILED,
      orderTicket: null,
      dealTicket: null,
      errorMessage: reason,
    };
    this.emit(ack);
    return ack;
  }

  private emitPositions(): void {
    this.emit({ type: "POSITIONS", items: [...this.positions] });
  }

  private emitPending(): void {
    this.emit({ type: "PENDING_ORDERS", items: [...this.pending] });
  }

  private handle(command: FrontendToBridgeCommand): void {
    switch (command.type) {
      case "SUBSCRIBE_SYMBOL": {
        if (command.symbol === "") return;
        this.activeSymbol = command.symbol;
        if (!this.prices.has(command.symbol)) this.prices.set(command.symbol, simInstrument(command.symbol).basePrice);
        const info = this.info(command.symbol);
        this.emit(info);
        const q = this.quote(command.symbol);
        this.emit({ type: "TICK", symbol: command.symbol, bid: q.bid, ask: q.ask, spread: spreadPoints(info.digits), ts: this.now() });
        return;
      }
      case "GET_RATES": {
        const bars = simBars({
          basePrice: simInstrument(command.symbol).basePrice,
          timeframe: command.timeframe,
          count: command.count,
          nowSec: this.nowSec(),
          ...(command.before === undefined ? {} : { before: command.before }),
        });
        this.emit({
          type: "RATES",
          requestId: command.requestId,
          symbol: command.symbol,
          timeframe: command.timeframe,
          bars,
          ...(command.before === undefined ? {} : { before: command.before }),
        });
        return;
      }
      case "ORDER_SEND":
        this.orderSend(command);
        return;
      case "MODIFY_POSITION": {
        const p = this.positions.find((x) => x.ticket === command.ticket);
        if (!p) {
          this.refuse(command.requestId, POSITION_NOT_FOUND);
          return;
        }
        this.positions = this.positions.map((x) => (x === p ? { ...x, sl: command.sl, tp: command.tp } : x));
        this.ack(command.requestId, command.ticket, null);
        this.emitPositions();
        return;
      }
      case "CLOSE_POSITION": {
        const p = this.positions.find((x) => x.ticket === command.ticket);
        if (!p) {
          this.refuse(command.requestId, POSITION_NOT_FOUND);
          return;
        }
        const dealTicket = this.closePosition(p, command.volume);
        this.ack(command.requestId, command.ticket, dealTicket);
        this.emitPositions();
        return;
      }
      case "CLOSE_ALL":
        for (const p of [...this.positions]) this.closePosition(p, 0);
        this.pending = [];
        this.emitPending();
        this.ack(command.requestId, null, null);
        this.emitPositions();
        return;
      case "MODIFY_ORDER": {
        const o = this.pending.find((x) => x.ticket === command.ticket);
        if (!o) {
          this.refuse(command.requestId, ORDER_NOT_FOUND);
        } else {
          this.pending = this.pending.map((x) =>
            x === o ? { ...x, price: command.price, sl: command.sl, tp: command.tp } : x,
          );
          this.ack(command.requestId, command.ticket, null);
        }
        this.emitPending();
        return;
      }
      case "CANCEL_ORDER": {
        const before = this.pending.length;
        this.pending = this.pending.filter((x) => x.ticket !== command.ticket);
        if (this.pending.length === before) this.refuse(command.requestId, ORDER_NOT_FOUND);
        else this.ack(command.requestId, command.ticket, null);
        this.emitPending();
        return;
      }
      case "GET_HISTORY": {
        const { fromTimestamp: from, toTimestamp: to } = command;
        const items = this.deals.filter((d) => d.closeTime >= from && (to === 0 || d.closeTime <= to));
        this.emit({ type: "HISTORY", requestId: command.requestId, items });
        return;
      }
      case "GET_SYMBOLS": {
        const all = simSymbolList();
        const half = Math.ceil(all.length / 2);
        this.emit({ type: "SYMBOLS", requestId: command.requestId, items: all.slice(0, half), done: false });
        this.emit({ type: "SYMBOLS", requestId: command.requestId, items: all.slice(half), done: true });
        return;
      }
      case "SET_ALERT": {
        const { type: _type, ...fields } = command;
        const alert = normalizeAlert(fields);
        const refusal = validateAlert(alert);
        const exists = this.alerts.some((a) => a.id === alert.id);
        if (refusal !== null) {
          this.emitAlerts(refusal);
          return;
        }
        if (!exists && this.alerts.length >= ALERTS_PER_ACCOUNT) {
          this.emitAlerts(`At most ${ALERTS_PER_ACCOUNT} alerts per account`);
          return;
        }
        this.alerts = exists ? this.alerts.map((a) => (a.id === alert.id ? alert : a)) : [...this.alerts, alert];
        this.alertSides.delete(alert.id);
        this.storeAlerts();
        this.emitAlerts();
        return;
      }
      case "DELETE_ALERT":
        this.alerts = this.alerts.filter((a) => a.id !== command.id);
        this.alertSides.delete(command.id);
        this.storeAlerts();
        this.emitAlerts();
        return;
      case "GET_ALERTS":
        this.emitAlerts();
        return;
    }
  }

  private orderSend(command: OrderSendCommand): void {
    const fail = (reason: string): never => {
      this.refuse(command.requestId, reason);
      throw new Error(reason);
    };
    const lock = this.guard.lock;
    if (lock !== null) fail(lock.reason);
    if (this.guard.rules.requireStopLoss && !(command.sl > 0)) fail(STOP_LOSS_REQUIRED);
    const refusal = tradability(this.info(command.symbol), command.side);
    if (refusal !== null) fail(`${command.symbol}: ${refusal}`);
    if (!(command.volume > 0) || !Number.isFinite(command.volume)) fail(INVALID_VOLUME);
    const ticket = this.nextTicket++;
    const nowSec = this.nowSec();
    if (command.action === "LIMIT" || command.action === "STOP") {
      this.pending.push({
        ticket,
        symbol: command.symbol,
        action: command.action,
        side: command.side,
        volume: command.volume,
        price: command.price,
        sl: command.sl,
        tp: command.tp,
        setupTime: nowSec,
      });
      this.ack(command.requestId, ticket, null);
      this.emitPending();
      return;
    }
    const { bid, ask } = this.quote(command.symbol);
    this.positions.push({
      ticket,
      symbol: command.symbol,
      side: command.side,
      volume: command.volume,
      openPrice: sidePrice(command.side, bid, ask),
      sl: command.sl,
      tp: command.tp,
      profit: 0,
      swap: 0,
      openTime: nowSec,
    });
    this.ack(command.requestId, ticket, ticket + 1000);
    this.emitPositions();
  }

  /** Closes a position whole (volume 0 or not below its volume) or in part; returns the deal ticket. */
  private closePosition(p: PositionItem, volume: number): number {
    const partial = volume > 0 && volume < p.volume;
    const closed = partial ? roundTo(volume, 8) : p.volume;
    const { bid, ask } = this.quote(p.symbol);
    // Valued at the close price of this moment, not at the last tick's figure.
    const profit = this.profitOf(p);
    const share = partial ? roundCents((profit * closed) / p.volume) : profit;
    this.balance = roundCents(this.balance + share);
    const dealTicket = this.nextTicket++;
    const nowSec = this.nowSec();
    this.deals.push({
      dealTicket,
      positionId: p.ticket,
      symbol: p.symbol,
      side: p.side,
      volume: closed,
      openPrice: p.openPrice,
      closePrice: roundTo(closePrice(p.side, bid, ask), this.info(p.symbol).digits),
      sl: p.sl,
      initialSl: 0,
      tp: p.tp,
      commission: 0,
      swap: 0,
      netProfit: share,
      balanceAfter: this.balance,
      openTime: p.openTime,
      closeTime: nowSec,
    });
    this.positions = partial
      ? this.positions.map((x) =>
          x === p ? { ...x, volume: roundTo(p.volume - closed, 8), profit: roundCents(profit - share) } : x,
        )
      : this.positions.filter((x) => x !== p);
    return dealTicket;
  }

  /** The rules calls of the interface, answered by the simulated Risk Guard. */
  readonly cloud: RulesCalls = {
    getRiskRules: () => Promise.resolve(this.guard.riskView()),
    getDisciplineRules: () => Promise.resolve(this.guard.disciplineView()),
    updateRiskRules: (rules, account) => this.answer(() => this.guard.updateRisk(rules, account)),
    updateDisciplineRules: (rules, account) => this.answer(() => this.guard.updateDiscipline(rules, account)),
    resetMaxDrawdownLock: () => this.answer(() => this.guard.resetMaxDrawdownLock(this.positions.length > 0, roundCents(this.equity()))),
  };

  private answer<T>(fn: () => T): Promise<T> {
    try {
      return Promise.resolve(fn());
    } catch (e) {
      return Promise.reject(e instanceof Error ? e : new Error(String(e)));
    }
  }

  private storeAlerts(): void {
    writeStorage(MOCK_ALERTS_KEY, JSON.stringify(this.alerts));
  }

  private emitAlerts(error?: string): void {
    this.emit({
      type: "ALERTS",
      accountLogin: MOCK_LOGIN,
      items: [...this.alerts],
      ...(error === undefined ? {} : { error }),
    });
  }
}

function readStoredAlerts(): PriceAlert[] {
  const alerts: PriceAlert[] = [];
  for (const item of readStoredList(MOCK_ALERTS_KEY)) {
    try {
      alerts.push(readPriceAlert(item));
    } catch {
      // An entry that no longer reads is dropped; the others stay.
    }
  }
  return alerts;
}
