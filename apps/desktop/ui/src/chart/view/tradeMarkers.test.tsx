import type { ISeriesApi } from "lightweight-charts";
import { expect, it, vi } from "vitest";
import type { ClosedTrade } from "../../backtest";
import type { OhlcvBar } from "../../terminal/protocol";
import { mountEachTest } from "../../terminal/react/testRoot";
import { createTerminalStore } from "../../terminal/store";
import { chartStore } from "../store";
import { useInstrument } from "./chartView/useChartInputs";
import { tradeMarkers, useTradeMarkers } from "./tradeMarkers";

const root = mountEachTest();

const H = 3600;
const T0 = 1_700_000_000;
const bars: OhlcvBar[] = [0, 1, 2, 3].map((i) => ({ time: T0 + i * H, open: 1, high: 2, low: 0.5, close: 1.5, volume: 1 }));
const at = (i: number, into = 0) => T0 + i * H + into;

function trade(side: "BUY" | "SELL", entryTime: number, exitTime: number, net: number): ClosedTrade {
  return { id: 1, side, volume: 1, entryPrice: 1, entryTime, exitPrice: 1, exitTime, sl: null, tp: null, profit: net, commission: 0, net, reason: "MANUAL", r: null };
}

it("marks a losing buy's entry bar with a blue B and its exit bar with a red circle above, in time order", () => {
  const markers = tradeMarkers([trade("SELL", at(2, 10), at(3, 5), 0), trade("BUY", at(0, 1800), at(1, 3599), -12.5)], bars, H);
  expect(markers.map((m) => [m.time - T0, m.position, m.shape, m.color, m.text])).toEqual([
    [0, "belowBar", "arrowUp", "#2563eb", "B"],
    [H, "aboveBar", "circle", "#eb6263", "\u2212$12.50"],
    [2 * H, "aboveBar", "arrowDown", "#c2410c", "S"],
    [3 * H, "belowBar", "circle", "#338ced", "$0.00"],
  ]);
});

it("leaves out a time outside the bars", () => {
  expect(tradeMarkers([trade("BUY", at(-1), at(4, 1), 5)], bars, H)).toEqual([]);
});

function Markers({ candles }: { candles: ISeriesApi<"Candlestick"> }) {
  useTradeMarkers(candles, useInstrument());
  return null;
}

it("keeps the markers off a live chart, which has none to show", async () => {
  // Attached, the markers would ask for a full update of the chart at every live bar.
  const candles = { attachPrimitive: vi.fn(), detachPrimitive: vi.fn() };
  await root.render(createTerminalStore(chartStore), <Markers candles={candles as unknown as ISeriesApi<"Candlestick">} />);
  expect(candles.attachPrimitive).not.toHaveBeenCalled();
});
