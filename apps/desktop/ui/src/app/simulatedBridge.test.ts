import { expect, it } from "vitest";
import { simOptions } from "./simulatedBridge";

it("a quote rate in the address speeds up the simulated bridge, nothing else does", () => {
  expect(simOptions("?sim-rate=1000")).toEqual({ tickMs: 10, quotesPerTick: 10 });
  expect(simOptions("?sim-rate=50")).toEqual({ tickMs: 10, quotesPerTick: 1 });
  expect(simOptions("")).toEqual({});
  expect(simOptions("?sim-rate=-5")).toEqual({});
});

it("a simulated set-up in the address starts the simulated bridge without BridgeEA", () => {
  expect(simOptions("?sim-setup=none")).toEqual({ eaAttached: false });
  expect(simOptions("?sim-setup=wine&sim-rate=1000")).toEqual({ eaAttached: false, tickMs: 10, quotesPerTick: 10 });
});
