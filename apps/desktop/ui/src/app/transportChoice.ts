// Which bridge this window talks to, decided once at start-up: the desktop shell's
// when the page runs inside it, the simulated one anywhere else.

import { ShellTransport, shellInterface } from "../shell/shell";
import { MockTransport } from "../terminal/mock/mockTransport";
import type { BridgeTransport } from "../terminal/transport";

let chosen: BridgeTransport | undefined;

export function windowTransport(): BridgeTransport {
  if (chosen === undefined) {
    const shell = shellInterface();
    chosen = shell ? new ShellTransport(shell) : new MockTransport();
  }
  return chosen;
}
