// The trading mode of this window: "backtest" while the main window's replay runs, else
// "live". The main window follows its own replay; the other windows learn it from the
// backtest channel.

import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";

export type TradingMode = "live" | "backtest";

/** The main window's replay as every window sees it. */
export interface ModeMirror {
  active: boolean;
  phase: string;
  symbol: string | null;
  timeframe: string | null;
  cursor: number | null;
}

export const OFF_MIRROR: ModeMirror = { active: false, phase: "off", symbol: null, timeframe: null, cursor: null };

export const modeMirror = createStore<ModeMirror>(() => OFF_MIRROR);

const modeOf = (m: ModeMirror): TradingMode => (m.active ? "backtest" : "live");

/** The mode now, for code outside React. */
export function currentTradingMode(): TradingMode {
  return modeOf(modeMirror.getState());
}

/** Calls the listener whenever the mirror changes; answers the unsubscribe. */
export function subscribeTradingMode(listener: () => void): () => void {
  return modeMirror.subscribe(listener);
}

/** For tests of the screens: the mode as the main window's running replay sets it. */
export function setTradingModeForTests(mode: TradingMode): void {
  modeMirror.setState(mode === "backtest" ? { ...OFF_MIRROR, active: true, phase: "playing" } : OFF_MIRROR);
}

/** The mode, re-rendering the component when it flips. */
export function useTradingMode(): TradingMode {
  return useStore(modeMirror, modeOf);
}

const nullableText = (v: unknown) => (typeof v === "string" ? v : null);

/** A mirror read from another window's message, field by field; null when it is not one. */
export function readModeMirror(value: unknown): ModeMirror | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v["active"] !== "boolean" || typeof v["phase"] !== "string") return null;
  const cursor = v["cursor"];
  return {
    active: v["active"],
    phase: v["phase"],
    symbol: nullableText(v["symbol"]),
    timeframe: nullableText(v["timeframe"]),
    cursor: typeof cursor === "number" && Number.isFinite(cursor) ? cursor : null,
  };
}

export function sameMirror(a: ModeMirror, b: ModeMirror): boolean {
  return a.active === b.active && a.phase === b.phase && a.symbol === b.symbol && a.timeframe === b.timeframe && a.cursor === b.cursor;
}
