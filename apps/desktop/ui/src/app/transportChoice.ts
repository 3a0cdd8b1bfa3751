// Which bridge this window talks to, decided once at start-up: the desktop shell's
// when the page runs inside it, the simulated one anywhere else.

import { IpcCloudClient } from "../account";
import type { CloudFacade } from "../terminal/cloudFacade";
import type { CloudLiveBus } from "../terminal/cloudLive";
import { MockCloud } from "../terminal/mock/mockCloud";
import { SimulatedSetup, simSetupScenario } from "../setup/simulatedSetup";
import { shellSetup, type Mt5SetupService } from "../setup/service";
import { shellInterface } from "../shell/shell";
import { MockTransport, type MockOptions } from "../terminal/mock/mockTransport";
import { ShellTransport } from "../terminal/shellTransport";
import type { BridgeTransport } from "../terminal/transport";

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

let chosen: BridgeTransport | undefined;
let setup: { service: Mt5SetupService | null } | undefined;

export function windowTransport(): BridgeTransport {
  if (chosen === undefined) {
    const shell = shellInterface();
    chosen = shell ? new ShellTransport(shell) : new MockTransport(simOptions(window.location.search));
  }
  return chosen;
}

/**
 * Who does this window's MetaTrader 5 set-up: the desktop program inside it; the simulated one
 * when the address asks for it beside the simulated bridge; else nobody.
 */
export function windowSetup(): Mt5SetupService | null {
  if (setup === undefined) {
    const transport = windowTransport();
    const scenario = simSetupScenario(window.location.search);
    if (shellInterface()) setup = { service: shellSetup };
    else if (transport instanceof MockTransport && scenario !== null) setup = { service: new SimulatedSetup(transport, scenario) };
    else setup = { service: null };
  }
  return setup.service;
}

/** The cloud and rules calls of this window: the program's commands, or the simulated bridge's answers. */
export function windowCloud(transport: BridgeTransport, live: CloudLiveBus): CloudFacade {
  return transport instanceof MockTransport ? new MockCloud(transport.cloud, live) : new IpcCloudClient(live);
}
