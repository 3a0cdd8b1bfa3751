// What the chart says while a replay loads its history, and the alert button a replay disables.
import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { replayOf } from "../../../replay";
import { mountEachTest } from "../../../terminal/react/testRoot";
import { createTerminalStore, type TerminalStore } from "../../../terminal/store";
import { chartStore } from "../../store";
import { ChartHeader } from "./ChartHeader";
import { ChartLoaders } from "./ChartLoaders";
import { useInstrument } from "./useChartInputs";

const root = mountEachTest();
let store: TerminalStore;

function Probe({ onAddAlert }: { onAddAlert: () => void }) {
  const instrument = useInstrument();
  return (
    <>
      <ChartHeader symbol={instrument.symbol} timeframe={instrument.timeframe} bars={instrument.bars} headerRef={{ current: null }} onAddAlert={onAddAlert} replaying={instrument.replaying} />
      <ChartLoaders instrument={instrument} />
    </>
  );
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  store = createTerminalStore(chartStore);
  store.setState({
    activeSymbol: "XAUUSD",
    timeframe: "H1",
    bridgeStatus: { type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: "0.8.0", accountLogin: 1 },
    barsByKey: { "XAUUSD:H1": [] },
  });
});
afterEach(() => vi.useRealTimers());

const alertButton = () => [...root.host.querySelectorAll("button")].find((b) => b.textContent === "Alert");

it("says a replay's history is loading, with its own hint once it takes long, and keeps alerts off until the replay ends", async () => {
  await root.render(store, <Probe onAddAlert={() => undefined} />);
  expect(root.host.querySelector('[data-testid="chart-loader"]')).toBeNull();
  expect(alertButton()?.disabled).toBe(false);

  act(() => replayOf(store).store.setState({ phase: "loading", symbol: "XAUUSD", timeframe: "H1", runId: 3 }));
  const loader = () => root.host.querySelector('[data-testid="chart-loader"]')?.textContent;
  expect(loader()).toBe("Loading XAUUSD H1 replay history…");
  act(() => void vi.advanceTimersByTime(15_000));
  expect(loader()).toBe("Loading XAUUSD H1 replay history…Replay needs the 1-minute history from MT5; a long range can take a little while.");
  expect(alertButton()?.disabled).toBe(true);
  expect(alertButton()?.title).toBe("Exit replay to add alerts");

  act(() => replayOf(store).store.setState({ phase: "ready", cursor: 1000 }));
  expect(loader()).toBeUndefined();
  expect(alertButton()?.disabled).toBe(true);
  act(() => replayOf(store).store.setState({ phase: "off", cursor: null }));
  expect(alertButton()?.title).toBe("Add alert (Alt+A)");
});
