import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { createAlertsStore } from "../../../terminal/alerts";
import type { PositionItem } from "../../../terminal/protocol";
import { AlertsStoreContext } from "../../../terminal/react/storeContext";
import { mountEachTest } from "../../../terminal/react/testRoot";
import { createTerminalStore } from "../../../terminal/store";
import { position } from "../../../terminal/testing";
import { chartStore } from "../../store";
import type { ChartInputs } from "../chartController";
import { lineSource, useChartInputs, useInstrument } from "./useChartInputs";

const root = mountEachTest();

function Probe({ seen }: { seen: ChartInputs[] }) {
  const { inputs } = useChartInputs(useInstrument());
  seen.push(inputs);
  return null;
}

const shown = (seen: ChartInputs[]): readonly PositionItem[] => seen[seen.length - 1]?.positions ?? [];

describe("the chart's trading lines", () => {
  it("take a heartbeat that only moves the profits at the calm beat, and a moved level at once", async () => {
    const store = createTerminalStore(chartStore);
    store.setState({ positions: [position({ ticket: 5, sl: 2635, profit: 1 })] });
    const seen: ChartInputs[] = [];
    await root.render(
      store,
      <AlertsStoreContext.Provider value={createAlertsStore()}>
        <Probe seen={seen} />
      </AlertsStoreContext.Provider>,
    );
    expect(shown(seen)[0]?.profit).toBe(1);

    // The Expert Advisor's heartbeat: the same position, a new profit.
    act(() => store.setState({ positions: [position({ ticket: 5, sl: 2635, profit: 2 })] }));
    expect(shown(seen)[0]?.profit).toBe(1);
    await act(() => vi.waitFor(() => expect(shown(seen)[0]?.profit).toBe(2), { timeout: 2_000, interval: 20 }));

    // A stop moved: drawn in the same render, whatever the beat.
    act(() => store.setState({ positions: [position({ ticket: 5, sl: 2640, profit: 2 })] }));
    expect(shown(seen)[0]?.sl).toBe(2640);
    // A position opened.
    act(() => store.setState({ positions: [...store.getState().positions, position({ ticket: 6 })] }));
    expect(shown(seen).map((p) => p.ticket)).toEqual([5, 6]);
  });
});

describe("whose trading lines the chart shows", () => {
  it.each([
    [true, "backtest", "backtest"],
    [false, "backtest", "none"],
    [false, "live", "live"],
  ] as const)("replaying %s in %s mode: %s", (replaying, mode, expected) => {
    expect(lineSource(replaying, mode)).toBe(expected);
  });
});
