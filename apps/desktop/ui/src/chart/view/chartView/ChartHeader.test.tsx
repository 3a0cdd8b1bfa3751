import { createRef } from "react";
import { describe, expect, it } from "vitest";
import { mountEachTest } from "../../../terminal/react/testRoot";
import { createTerminalStore } from "../../../terminal/store";
import { chartStore } from "../../store";
import { ChartHeader } from "./ChartHeader";

const root = mountEachTest();

describe("the chart header during a replay", () => {
  it("offers no alert and no missing-history note, as both belong to the live account", async () => {
    const store = createTerminalStore(chartStore);
    store.setState({ bridgeStatus: { ...store.getState().bridgeStatus, mt5Connected: true } });
    const alertButton = () => [...root.host.querySelectorAll("button")].find((b) => b.textContent === "Alert");
    const header = (replaying: boolean) => (
      <ChartHeader symbol="XAUUSD" timeframe="M15" bars={[]} headerRef={createRef()} onAddAlert={() => undefined} replaying={replaying} />
    );
    await root.render(store, header(false));
    expect([alertButton()?.title, alertButton()?.disabled]).toEqual(["Add alert (Alt+A)", false]);
    expect(root.host.textContent).toContain("MT5 has no M15 history for XAUUSD");
    await root.render(store, header(true));
    expect([alertButton()?.title, alertButton()?.disabled]).toEqual(["Exit replay to add alerts", true]);
    expect(root.host.textContent).not.toContain("MT5 has no");
  });
});
