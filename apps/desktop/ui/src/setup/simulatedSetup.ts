// The set-up beside the simulated bridge: a desktop program's answers played in the page, so
// the dialog can be tried and tested in a plain browser. "?sim-setup=wine" plays a Linux
// computer with MetaTrader 5 under Wine, "?sim-setup=none" one where none is found. After an
// install the simulated trader attaches BridgeEA a moment later and the simulated bridge connects.

import { MOCK_EA_VERSION, MOCK_LOGIN, type MockTransport } from "../terminal/mock/mockTransport";
import type { ConnectOutcome, Mt5Diagnosis, Mt5Installation } from "./records";
import type { Mt5SetupService } from "./service";

export const SIM_SETUP_SCENARIOS = ["wine", "none"] as const;
export type SimSetupScenario = (typeof SIM_SETUP_SCENARIOS)[number];
/** How long the simulated trader takes to attach BridgeEA, or the terminal to start. */
export const SIM_ATTACH_MS = 4_000;
/** How long copying the files into the terminal takes. */
export const SIM_INSTALL_MS = 1_500;
export const SIM_SAVED_PATH = "/home/trader/Downloads/BridgeEA.ex5";
export const SIM_NOT_FOUND = "That MetaTrader 5 installation was not found any more.";
export const SIM_READ_ONLY = "Could not install BridgeEA: Permission denied";

/** The scenario the address asks for, or null for a plain browser without a desktop program. */
export function simSetupScenario(search: string): SimSetupScenario | null {
  const asked = new URLSearchParams(search).get("sim-setup");
  return SIM_SETUP_SCENARIOS.find((s) => s === asked) ?? null;
}

const WINE_PREFIX = "/home/trader/.wine/drive_c";

function wineInstallations(): Mt5Installation[] {
  const base = { running: false, eaInstalled: false, eaUpToDate: false, eaAttached: false, eaWebReady: false, wine: true, eaCompiles: true };
  return [
    {
      ...base,
      id: "D0E8A3C5F1B2947A6C1E0F9B8D7A6C5E",
      dataDir: `${WINE_PREFIX}/users/trader/AppData/Roaming/MetaQuotes/Terminal/D0E8A3C5F1B2947A6C1E0F9B8D7A6C5E`,
      installDir: `${WINE_PREFIX}/Program Files/MetaTrader 5`,
      name: "MetaTrader 5",
      login: MOCK_LOGIN,
      server: "Varnello-Demo",
    },
    {
      ...base,
      id: "7F3B1C9E2A4D6B8F0E1C3A5B7D9F2E4C",
      dataDir: "/home/trader/.var/app/com.usebottles.bottles/data/bottles/bottles/MT5/drive_c/users/trader/AppData/Roaming/MetaQuotes/Terminal/7F3B1C9E2A4D6B8F0E1C3A5B7D9F2E4C",
      installDir: "/home/trader/.var/app/com.usebottles.bottles/data/bottles/bottles/MT5/drive_c/Program Files/Broker MT5",
      name: "Broker MT5 (read-only copy)",
    },
  ];
}

export class SimulatedSetup implements Mt5SetupService {
  private list: Mt5Installation[];
  private readonly readOnly: string | undefined;

  constructor(
    private readonly transport: MockTransport,
    scenario: SimSetupScenario,
    private readonly times = { installMs: SIM_INSTALL_MS, attachMs: SIM_ATTACH_MS },
  ) {
    this.list = scenario === "wine" ? wineInstallations() : [];
    this.readOnly = this.list[1]?.id;
  }

  installations(): Promise<Mt5Installation[]> {
    return Promise.resolve(this.list.map((i) => ({ ...i })));
  }

  connect(id: string, restart: boolean): Promise<ConnectOutcome> {
    return new Promise((resolve, reject) => {
      setTimeout(() => {
        try {
          resolve(this.install(id, restart));
        } catch (e) {
          reject(e instanceof Error ? e : new Error(String(e)));
        }
      }, this.times.installMs);
    });
  }

  /** The decisions of the desktop program's connect, on the simulated terminals. */
  private install(id: string, restart: boolean): ConnectOutcome {
    const found = this.list.find((i) => i.id === id);
    if (!found) throw new Error(SIM_NOT_FOUND);
    if (id === this.readOnly) throw new Error(SIM_READ_ONLY);
    this.update(id, { eaInstalled: true, eaUpToDate: true, eaCompiles: false });
    if (found.wine) {
      this.later(id);
      return "installed";
    }
    if (!restart && found.eaAttached && found.running) return "alreadyRunning";
    this.later(id);
    return found.running ? "restarted" : "started";
  }

  diagnose(): Promise<Mt5Diagnosis> {
    return Promise.resolve({ hints: [], bundledEaVersion: MOCK_EA_VERSION });
  }

  saveBridgeEa(): Promise<string> {
    return Promise.resolve(SIM_SAVED_PATH);
  }

  private update(id: string, change: Partial<Mt5Installation>): void {
    this.list = this.list.map((i) => (i.id === id ? { ...i, ...change } : i));
  }

  /** The terminal runs BridgeEA on a chart a moment later, and the simulated bridge connects. */
  private later(id: string): void {
    setTimeout(() => {
      this.update(id, { running: true, eaAttached: true });
      this.transport.attachEa();
    }, this.times.attachMs);
  }
}
