// The instruments of the simulated broker.

import type { SymbolInfoMessage, SymbolListItem, SymbolTradeMode } from "../protocol";

export interface SimInstrument {
  name: string;
  description: string;
  path: string;
  basePrice: number;
  visible: boolean;
  tradeMode: SymbolTradeMode;
  sessionOpen: boolean;
}

type Row = [name: string, description: string, path: string, basePrice: number, visible: boolean];

const ROWS: Row[] = [
  ["XAUUSD", "Gold vs US Dollar", "Metals\\XAUUSD", 2645.2, true],
  ["XAGUSD", "Silver vs US Dollar", "Metals\\XAGUSD", 31.42, false],
  ["XPTUSD", "Platinum vs US Dollar", "Metals\\XPTUSD", 948.5, false],
  ["EURUSD", "Euro vs US Dollar", "Forex\\Majors\\EURUSD", 1.0542, true],
  ["GBPUSD", "Great Britain Pound vs US Dollar", "Forex\\Majors\\GBPUSD", 1.2745, true],
  ["USDJPY", "US Dollar vs Japanese Yen", "Forex\\Majors\\USDJPY", 151.35, true],
  ["USDCHF", "US Dollar vs Swiss Franc", "Forex\\Majors\\USDCHF", 0.8834, false],
  ["AUDUSD", "Australian Dollar vs US Dollar", "Forex\\Majors\\AUDUSD", 0.6412, false],
  ["NZDUSD", "New Zealand Dollar vs US Dollar", "Forex\\Majors\\NZDUSD", 0.5831, false],
  ["USDCAD", "US Dollar vs Canadian Dollar", "Forex\\Majors\\USDCAD", 1.4021, false],
  ["EURJPY", "Euro vs Japanese Yen", "Forex\\Crosses\\EURJPY", 159.62, false],
  ["GBPJPY", "Great Britain Pound vs Japanese Yen", "Forex\\Crosses\\GBPJPY", 192.88, false],
  ["EURGBP", "Euro vs Great Britain Pound", "Forex\\Crosses\\EURGBP", 0.8271, false],
  ["EURCHF", "Euro vs Swiss Franc", "Forex\\Crosses\\EURCHF", 0.9312, false],
  ["AUDJPY", "Australian Dollar vs Japanese Yen", "Forex\\Crosses\\AUDJPY", 97.05, false],
  ["USDTRY", "US Dollar vs Turkish Lira", "Forex\\Exotics\\USDTRY", 34.812, false],
  ["USDZAR", "US Dollar vs South African Rand", "Forex\\Exotics\\USDZAR", 18.034, false],
  ["US30", "Dow Jones Industrial Average", "Indices\\US30", 43850, false],
  ["NAS100", "Nasdaq 100", "Indices\\NAS100", 21430.5, false],
  ["SPX500", "S&P 500", "Indices\\SPX500", 6050.25, false],
  ["GER40", "Germany 40", "Indices\\GER40", 20210, false],
  ["UK100", "UK 100", "Indices\\UK100", 8302, false],
  ["JP225", "Japan 225", "Indices\\JP225", 39420, false],
  ["USOIL", "WTI Crude Oil", "Energies\\USOIL", 70.85, false],
  ["UKOIL", "Brent Crude Oil", "Energies\\UKOIL", 74.22, false],
  ["NATGAS", "Natural Gas", "Energies\\NATGAS", 3.215, false],
  ["BTCUSD", "Bitcoin vs US Dollar", "Crypto\\BTCUSD", 101250, false],
  ["ETHUSD", "Ethereum vs US Dollar", "Crypto\\ETHUSD", 3905.4, false],
  ["AAPL", "Apple Inc", "Stocks\\US\\AAPL", 248.13, false],
  ["TSLA", "Tesla Inc", "Stocks\\US\\TSLA", 436.23, false],
];

const MODES: Readonly<Record<string, { tradeMode: SymbolTradeMode; sessionOpen: boolean }>> = {
  AAPL: { tradeMode: "FULL", sessionOpen: false },
  TSLA: { tradeMode: "FULL", sessionOpen: false },
  USDTRY: { tradeMode: "CLOSE_ONLY", sessionOpen: true },
  USDZAR: { tradeMode: "DISABLED", sessionOpen: true },
  BTCUSD: { tradeMode: "LONG_ONLY", sessionOpen: true },
};

export const SIM_INSTRUMENTS: readonly SimInstrument[] = ROWS.map(([name, description, path, basePrice, visible]) => ({
  name,
  description,
  path,
  basePrice,
  visible,
  ...(MODES[name] ?? { tradeMode: "FULL", sessionOpen: true }),
}));

const BY_NAME = new Map(SIM_INSTRUMENTS.map((i) => [i.name, i]));

export const UNKNOWN_BASE_PRICE = 100;

export function simInstrument(name: string): SimInstrument {
  return (
    BY_NAME.get(name) ?? {
      name,
      description: "",
      path: name,
      basePrice: UNKNOWN_BASE_PRICE,
      visible: false,
      tradeMode: "FULL",
      sessionOpen: true,
    }
  );
}

export function digitsFor(basePrice: number): number {
  if (basePrice >= 1000) return 2;
  if (basePrice >= 20) return 3;
  return 5;
}

export function spreadPoints(digits: number): number {
  return digits === 2 ? 18 : 12;
}

export function simSymbolInfo(name: string): SymbolInfoMessage {
  const inst = simInstrument(name);
  const digits = digitsFor(inst.basePrice);
  const point = 10 ** -digits;
  return {
    type: "SYMBOL_INFO",
    symbol: name,
    digits,
    point,
    tickSize: point,
    tickValue: 1,
    contractSize: name === "XAUUSD" ? 100 : digits === 5 ? 100_000 : 1,
    volumeMin: 0.01,
    volumeMax: 100,
    volumeStep: 0.01,
    tradeMode: inst.tradeMode,
    sessionOpen: inst.sessionOpen,
  };
}

export function simSymbolList(): SymbolListItem[] {
  return SIM_INSTRUMENTS.map(({ name, description, path, visible, tradeMode, sessionOpen }) => ({
    name,
    description,
    path,
    visible,
    tradeMode,
    sessionOpen,
  }));
}
