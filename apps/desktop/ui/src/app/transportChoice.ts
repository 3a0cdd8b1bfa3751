// Which bridge this window talks to, decided once at start-up: the desktop shell's
// when the page runs inside it, the simulated one anywhere else.

import { IpcCloudClient } from "../account";
import { shellSetup } from "../setup/service";
import { shellInterface } from "../shell/shell";
import { ShellTransport } from "../terminal/shellTransport";
import type { WindowBridge } from "./startWindow";

export async function windowBridge(): Promise<WindowBridge> {
  const shell = shellInterface();
  if (shell) return { transport: new ShellTransport(shell), cloud: (live) => new IpcCloudClient(live), setup: shellSetup };
  const { simulatedBridge } = await import("./simulatedBridge");
  return simulatedBridge(window.location.search);
}
