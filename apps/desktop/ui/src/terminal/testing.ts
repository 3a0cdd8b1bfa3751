// Test helpers shared by the terminal's unit tests: a transport that records what is
// sent and delivers what the test pushes, and small record builders.

import type {
  AccountStateMessage,
  BridgeToFrontendMessage,
  FrontendToBridgeCommand,
  OhlcvBar,
  PositionItem,
  PriceAlert,
  RiskStatus,
  SymbolInfoMessage,
} from "./protocol";
import { newAlert } from "./alerts";
import { ListenerSet, type BridgeTransport, type ConnectionState } from "./transport";

export class RecordingTransport implements BridgeTransport {
  readonly kind = "recording";
  readonly sent: FrontendToBridgeCommand[] = [];
  readonly messages = new ListenerSet<BridgeToFrontendMessage>();
  readonly states = new ListenerSet<ConnectionState>();
  /** When set, every send rejects with this text. */
  failWith: string | null = null;
  connects = 0;
  disconnects = 0;

  connect(): Promise<void> {
    this.connects++;
    this.states.emit("connected");
    return Promise.resolve();
  }
  disconnect(): Promise<void> {
    this.disconnects++;
    this.states.emit("disconnected");
    return Promise.resolve();
  }
  send(command: FrontendToBridgeCommand): Promise<void> {
    this.sent.push(command);
    return this.failWith === null ? Promise.resolve() : Promise.reject(new Error(this.failWith));
  }
  subscribe(listener: (m: BridgeToFrontendMessage) => void): () => void {
    return this.messages.add(listener);
  }
  onConnectionState(listener: (s: ConnectionState) => void): () => void {
    return this.states.add(listener);
  }
  push(message: BridgeToFrontendMessage): void {
    this.messages.emit(message);
  }
  sentOfType<T extends FrontendToBridgeCommand["type"]>(type: T): Extract<FrontendToBridgeCommand, { type: T }>[] {
    return this.sent.filter((c): c is Extract<FrontendToBridgeCommand, { type: T }> => c.type === type);
  }
  clear(): void {
    this.sent.length = 0;
  }
}

export function position(overrides: Partial<PositionItem> = {}): PositionItem {
  return {
    ticket: 1,
    symbol: "XAUUSD",
    side: "BUY",
    volume: 0.1,
    openPrice: 100,
    sl: 0,
    tp: 0,
    profit: 0,
    swap: 0,
    openTime: 1_700_000_000,
    ...overrides,
  };
}

export function bar(time: number, close = 100): OhlcvBar {
  return { time, open: close, high: close + 1, low: close - 1, close, volume: 10 };
}

export function symbolInfo(overrides: Partial<SymbolInfoMessage> = {}): SymbolInfoMessage {
  return {
    type: "SYMBOL_INFO",
    symbol: "XAUUSD",
    digits: 2,
    point: 0.01,
    tickSize: 0.01,
    tickValue: 1,
    contractSize: 100,
    volumeMin: 0.01,
    volumeMax: 100,
    volumeStep: 0.01,
    tradeMode: "FULL",
    sessionOpen: true,
    ...overrides,
  };
}

/** An unlocked account with no loss used and no limits set. */
export function riskStatus(overrides: Partial<RiskStatus> = {}): RiskStatus {
  return {
    dailyLossUsed: 0,
    dailyLossLimit: 0,
    maxLossUsed: 0,
    maxLossLimit: 0,
    isLocked: false,
    permanentLock: false,
    lockReason: null,
    lossStreak: 0,
    ...overrides,
  };
}

export function accountState(overrides: Partial<AccountStateMessage> = {}): AccountStateMessage {
  return {
    type: "ACCOUNT_STATE",
    login: 7,
    serverTime: Math.round(Date.now() / 1000),
    balance: 1,
    equity: 1,
    margin: 0,
    freeMargin: 1,
    risk: riskStatus(),
    ...overrides,
  };
}

/** An active price alert on XAUUSD at 2000 that has never fired, made at time zero. */
export function priceAlert(overrides: Partial<PriceAlert> = {}): PriceAlert {
  return newAlert({ id: "a", symbol: "XAUUSD", level: 2000, ...overrides }, 0);
}

/** Lets pending promise callbacks run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}
