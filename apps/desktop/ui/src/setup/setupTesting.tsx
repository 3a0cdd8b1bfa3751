// Test helpers of the set-up screens: an installation builder, a set-up service the test
// answers for, and the dialog rendered over a store whose bridge the test drives.

import { act, useState, type ReactNode } from "react";
import { vi } from "vitest";
import { useTerminal } from "../terminal/react/storeContext";
import type { TestRoot } from "../terminal/react/testRoot";
import { chartStore } from "../chart";
import { createTerminalStore, type TerminalStore } from "../terminal/store";
import { RecordingTransport, accountState, settle } from "../terminal/testing";
import { Mt5SetupDialog } from "./Mt5SetupDialog";
import type { ConnectOutcome, Mt5Diagnosis, Mt5Installation } from "./records";
import { SetupServiceContext, type Mt5SetupService } from "./service";

export const LINUX_AGENT = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
export const WINDOWS_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 (KHTML, like Gecko)";

export function installation(overrides: Partial<Mt5Installation> = {}): Mt5Installation {
  return {
    id: "A1",
    dataDir: "/home/t/.wine/drive_c/users/t/AppData/Roaming/MetaQuotes/Terminal/A1",
    installDir: "/home/t/.wine/drive_c/Program Files/MetaTrader 5",
    name: "MetaTrader 5",
    running: false,
    eaInstalled: false,
    eaUpToDate: false,
    eaAttached: false,
    eaWebReady: false,
    wine: true,
    eaCompiles: true,
    ...overrides,
  };
}

interface Pending<T> {
  resolve(value: T): void;
  reject(error: Error): void;
}

/** A set-up service whose answers the test gives, one call at a time when it holds them. */
export class FakeSetup implements Mt5SetupService {
  lists: (Mt5Installation[] | Error)[] = [];
  list: Mt5Installation[] = [];
  listCalls = 0;
  readonly connects: [string, boolean][] = [];
  readonly diagnoses: string[] = [];
  outcome: ConnectOutcome | Error = "installed";
  /** When set, connect waits until the test settles it. */
  holdConnect = false;
  heldConnect: Pending<ConnectOutcome> | null = null;
  diagnosis: Mt5Diagnosis | Error = { hints: [], bundledEaVersion: "1.0.0" };
  saved: string | Error = "/home/t/Downloads/BridgeEA.ex5";

  installations(): Promise<Mt5Installation[]> {
    this.listCalls++;
    const next = this.lists.shift() ?? this.list;
    return next instanceof Error ? Promise.reject(next) : Promise.resolve(next);
  }
  connect(id: string, restart: boolean): Promise<ConnectOutcome> {
    this.connects.push([id, restart]);
    if (this.holdConnect) {
      return new Promise((resolve, reject) => {
        this.heldConnect = { resolve, reject };
      });
    }
    return this.outcome instanceof Error ? Promise.reject(this.outcome) : Promise.resolve(this.outcome);
  }
  diagnose(id: string): Promise<Mt5Diagnosis> {
    this.diagnoses.push(id);
    return this.diagnosis instanceof Error ? Promise.reject(this.diagnosis) : Promise.resolve(this.diagnosis);
  }
  saveBridgeEa(): Promise<string> {
    return this.saved instanceof Error ? Promise.reject(this.saved) : Promise.resolve(this.saved);
  }
}

/** The dialog's owner; it renders again on every account state, as the top bar does on every heartbeat. */
function Opener({ userAgent }: { userAgent: string }) {
  useTerminal((s) => s.account);
  const [open, setOpen] = useState(true);
  return open ? <Mt5SetupDialog userAgent={userAgent} onClose={() => setOpen(false)} /> : <p data-testid="closed">closed</p>;
}

let mounts = 0;

export class SetupHarness {
  readonly store: TerminalStore = createTerminalStore(chartStore);
  readonly transport = new RecordingTransport();
  private beats = 0;

  constructor(readonly view: TestRoot) {}

  /** The bridge says BridgeEA is not connected, so heartbeats alone do not count as connected. */
  async start(): Promise<void> {
    this.store.getState().initialize(this.transport);
    await settle();
    this.transport.push({ type: "BRIDGE_STATUS", mt5Connected: false, eaVersion: null, accountLogin: null });
  }

  async dialog(service: Mt5SetupService | null, userAgent = LINUX_AGENT): Promise<void> {
    await this.show(service, <Opener key={++mounts} userAgent={userAgent} />);
  }

  /** Starts the bridge and renders `node` with the set-up service: the dialog, or what opens it. */
  async show(service: Mt5SetupService | null, node: ReactNode): Promise<void> {
    await this.start();
    await this.view.render(this.store, <SetupServiceContext.Provider value={service}>{node}</SetupServiceContext.Provider>);
  }

  async bridge(connected: boolean, login = 5_001_234): Promise<void> {
    await act(async () => {
      this.transport.push({
        type: "BRIDGE_STATUS",
        mt5Connected: connected,
        eaVersion: connected ? "0.8.0" : null,
        accountLogin: connected ? login : null,
      });
      await settle();
    });
  }

  /** A heartbeat: the dialog's parent renders again. */
  async heartbeat(): Promise<void> {
    await act(async () => {
      this.transport.push(accountState({ login: 5_001_234, equity: ++this.beats }));
      await settle();
    });
  }

  async advance(ms: number): Promise<void> {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
      await settle();
    });
  }

  async click(testId: string): Promise<void> {
    const el = this.find(testId);
    if (!(el instanceof HTMLElement)) throw new Error(`no ${testId}`);
    await act(async () => {
      el.click();
      await settle();
    });
  }

  find(testId: string): Element | null {
    return this.view.host.querySelector(`[data-testid="${testId}"]`);
  }

  text(testId: string): string | null {
    return this.find(testId)?.textContent ?? null;
  }

  button(testId: string): HTMLButtonElement | null {
    const el = this.find(testId);
    return el instanceof HTMLButtonElement ? el : null;
  }

  /** The dialog's text, for what must or must not be said. */
  get dialogText(): string {
    return this.find("mt5-setup")?.textContent ?? "";
  }

  rows(): HTMLLabelElement[] {
    return [...this.view.host.querySelectorAll<HTMLLabelElement>('[data-testid="setup-installation"]')];
  }

  async selectRow(index: number): Promise<void> {
    const radio = this.rows()[index]?.querySelector("input");
    if (!radio) throw new Error(`no row ${index}`);
    await act(async () => {
      radio.click();
      await settle();
    });
  }

  selectedRow(): number {
    return this.rows().findIndex((r) => r.querySelector("input")?.checked === true);
  }
}
