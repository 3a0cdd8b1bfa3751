// Which bridge this window talks to, decided once at start-up: the desktop shell's
// when the page runs inside it, the simulated one anywhere else.

import { IpcCloudClient, type CloudFacade } from "../cloud/facade";
import { ShellTransport, shellInterface } from "../shell/shell";
import { MockTransport, type MockOptions } from "../terminal/mock/mockTransport";
import type { BridgeTransport } from "../terminal/transport";

/** Clock step of the simulated bridge when a quote rate is asked for. */
const LOAD_STEP_MS = 10;

/**
 * "?sim-rate=1000" runs the simulated bridge at that many quotes a second, to see how the
 * screens hold up under a busy market. Without it the simulation keeps its own pace.
 */
export function simOptions(search: string): MockOptions {
  const rate = Number(new URLSearchParams(search).get("sim-rate"));
  if (!Number.isFinite(rate) || rate <= 0) return {};
  return { tickMs: LOAD_STEP_MS, quotesPerTick: Math.max(1, Math.round((rate * LOAD_STEP_MS) / 1000)) };
}

let chosen: BridgeTransport | undefined;

export function windowTransport(): BridgeTransport {
  if (chosen === undefined) {
    const shell = shellInterface();
    chosen = shell ? new ShellTransport(shell) : new MockTransport(simOptions(window.location.search));
  }
  return chosen;
}

/** The rules (and cloud) calls of this window: the program's commands, or the simulated bridge's answers. */
export function windowCloud(transport: BridgeTransport): CloudFacade {
  return transport instanceof MockTransport ? transport.cloud : new IpcCloudClient();
}
