import type { SeriesAttachedParameter } from "lightweight-charts";
import { expect, it, vi } from "vitest";
import { CandleTimerLabel } from "./timerLabel";

it("asks the chart for a redraw when the countdown's text or visibility changes, not for each new price", () => {
  const label = new CandleTimerLabel();
  const requestUpdate = vi.fn();
  const series = { priceToCoordinate: (p: number) => 1000 - p };
  label.attached({ series, requestUpdate } as unknown as SeriesAttachedParameter);
  const view = label.priceAxisViews()[0];
  const steps: [text: string, price: number, requests: number][] = [
    ["14:59", 2000, 1],
    ["14:59", 2000.5, 0],
    ["14:59", 2001, 0],
    ["14:58", 2001, 1],
    ["14:58", 0, 1],
    ["14:58", 2001, 1],
    ["", 2001, 1],
  ];
  for (const [text, price, requests] of steps) {
    requestUpdate.mockClear();
    label.set(text, price);
    expect(requestUpdate, `${text} at ${price}`).toHaveBeenCalledTimes(requests);
  }
  // The label follows the newest price at the next redraw all the same.
  label.set("14:57", 2002);
  label.set("14:57", 2003.25);
  expect(view?.coordinate()).toBe(1000 - 2003.25 + 19);
});
