// The simulated bridge of a page outside the desktop shell (a browser, the tests): its own part
// of the bundle, which a window in the shell never fetches.
import { tradeSummary } from "../analytics/stats";
import { MockCloud } from "../terminal/mock/mockCloud";
import { MockTransport, type MockOptions } from "../terminal/mock/mockTransport";
import { SimulatedSetup, simSetupScenario } from "../setup/simulatedSetup";
import type { WindowBridge } from "./startWindow";

/** Clock step of the simulated bridge when a quote rate is asked for. */
const LOAD_STEP_MS = 10;

/**
 * "?sim-rate=1000" runs the simulated bridge at that many quotes a second, to see how the
 * screens hold up under a busy market. Without it the simulation keeps its own pace.
 */
export function simOptions(search: string): MockOptions {
  // A simulated set-up starts from a terminal without BridgeEA.
  const setup: MockOptions = simSetupScenario(search) === null ? {} : { eaAttached: false };
  const rate = Number(new URLSearchParams(search).get("sim-rate"));
  if (!Number.isFinite(rate) || rate <= 0) return setup;
  return { ...setup, tickMs: LOAD_STEP_MS, quotesPerTick: Math.max(1, Math.round((rate * LOAD_STEP_MS) / 1000)) };
}

/** The simulated bridge, its cloud, and the simulated set-up when the address asks for one. */
export function simulatedBridge(search: string): WindowBridge {
  const transport = new MockTransport(simOptions(search));
  const scenario = simSetupScenario(search);
  return {
    transport,
    cloud: (live) => new MockCloud(transport.cloud, live, Date.now, tradeSummary),
    setup: scenario === null ? null : new SimulatedSetup(transport, scenario),
  };
}
