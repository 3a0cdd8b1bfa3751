import { afterEach, describe, expect, it, vi } from "vitest";
import type { BridgeToFrontendMessage } from "../terminal/protocol";
import type { ConnectionState } from "../terminal/transport";
import {
  BRIDGE_EVENT,
  SEND_BRIDGE_COMMAND,
  ShellTransport,
  forgetShellDecisionForTests,
  insideShell,
  invokeShell,
  journalShotList,
  journalShotSave,
  notifyOs,
  openChartWindow,
  openPanelWindow,
  setWindowTitle,
  shellInterface,
  type ShellPageInterface,
} from "./shell";

/** A page interface like the shell's: listeners per event, and an invoke the test scripts. */
class FakeShell implements ShellPageInterface {
  readonly handlers = new Map<string, Set<(payload: unknown) => void>>();
  readonly invoked: { command: string; args: unknown; headers: unknown }[] = [];
  readonly titles: string[] = [];
  listenCalls = 0;
  rejectWith: unknown = null;

  answers: unknown[] = [];

  invoke(command: string, args?: unknown, headers?: unknown): Promise<unknown> {
    this.invoked.push({ command, args, headers });
    if (this.answers.length > 0) return Promise.resolve(this.answers.shift());
    // The shell rejects with the native side's error text; a bare string is tried too.
    // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors
    return this.rejectWith === null ? Promise.resolve(null) : Promise.reject(this.rejectWith);
  }
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    this.listenCalls++;
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    set.add(handler);
    return Promise.resolve(() => set.delete(handler));
  }
  setTitle(text: string): Promise<void> {
    this.titles.push(text);
    return Promise.resolve();
  }
  fire(event: string, payload: unknown): void {
    for (const h of this.handlers.get(event) ?? []) h(payload);
  }
  listenerCount(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }
}

afterEach(() => {
  delete (globalThis as { varnelloShell?: unknown }).varnelloShell;
  forgetShellDecisionForTests();
});

describe("shell transport", () => {
  it("connects through connecting to connected and tells a new state listener at once", async () => {
    const shell = new FakeShell();
    const transport = new ShellTransport(shell);
    const states: ConnectionState[] = [];
    transport.onConnectionState((s) => states.push(s));
    expect(states).toEqual(["disconnected"]);
    await transport.connect();
    expect(states).toEqual(["disconnected", "connecting", "connected"]);
    const late: ConnectionState[] = [];
    transport.onConnectionState((s) => late.push(s));
    expect(late).toEqual(["connected"]);
  });

  it("a second connect, even while the first is pending, registers no second listener", async () => {
    const shell = new FakeShell();
    const transport = new ShellTransport(shell);
    const first = transport.connect();
    const second = transport.connect();
    await Promise.all([first, second]);
    await transport.connect();
    expect(shell.listenCalls).toBe(1);
    expect(shell.listenerCount(BRIDGE_EVENT)).toBe(1);
  });

  it("disconnect removes the listener; without one it only sets the state", async () => {
    const shell = new FakeShell();
    const transport = new ShellTransport(shell);
    const states: ConnectionState[] = [];
    await transport.disconnect();
    transport.onConnectionState((s) => states.push(s));
    expect(states).toEqual(["disconnected"]);
    await transport.connect();
    await transport.disconnect();
    expect(shell.listenerCount(BRIDGE_EVENT)).toBe(0);
    expect(states.at(-1)).toBe("disconnected");
  });

  it("passes each event's message to every listener: JSON text or an object, malformed ones dropped", async () => {
    const shell = new FakeShell();
    const transport = new ShellTransport(shell);
    const a: BridgeToFrontendMessage[] = [];
    const b: BridgeToFrontendMessage[] = [];
    transport.subscribe((m) => a.push(m));
    const unsubscribe = transport.subscribe((m) => b.push(m));
    await transport.connect();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const tick = { type: "TICK", symbol: "XAUUSD", bid: 2645.2, ask: 2645.38, spread: 18, ts: 1 };
    shell.fire(BRIDGE_EVENT, JSON.stringify(tick));
    shell.fire(BRIDGE_EVENT, { type: "CALENDAR_UPDATED" });
    shell.fire(BRIDGE_EVENT, JSON.stringify({ type: "TICK", symbol: "XAUUSD" }));
    shell.fire(BRIDGE_EVENT, "not json");
    shell.fire(BRIDGE_EVENT, JSON.stringify({ type: "FUTURE_THING" }));
    unsubscribe();
    shell.fire(BRIDGE_EVENT, JSON.stringify({ type: "CALENDAR_UPDATED" }));
    expect(a).toEqual([tick, { type: "CALENDAR_UPDATED" }, { type: "CALENDAR_UPDATED" }]);
    expect(b).toEqual([tick, { type: "CALENDAR_UPDATED" }]);
    expect(warn).toHaveBeenCalledTimes(2);
  });

  it("sends a command as the argument command of send_bridge_command", async () => {
    const shell = new FakeShell();
    const transport = new ShellTransport(shell);
    await transport.send({ type: "CANCEL_ORDER", requestId: "cancel_1", ticket: 42 });
    expect(shell.invoked).toEqual([
      {
        command: SEND_BRIDGE_COMMAND,
        args: { command: { type: "CANCEL_ORDER", requestId: "cancel_1", ticket: 42 } },
        headers: undefined,
      },
    ]);
  });

  it.each([
    { name: "an Error", reason: new Error("Risk Guard: trading is locked until tomorrow") },
    { name: "a bare string", reason: "Risk Guard: trading is locked until tomorrow" },
  ])("a rejection carrying $name fails send with the native text unchanged", async ({ reason }) => {
    const shell = new FakeShell();
    shell.rejectWith = reason;
    const transport = new ShellTransport(shell);
    const failure = transport.send({ type: "CLOSE_ALL", requestId: "flatten_1" });
    await expect(failure).rejects.toBeInstanceOf(Error);
    await expect(failure).rejects.toThrow(/^Risk Guard: trading is locked until tomorrow$/);
  });
});

describe("start-up decision", () => {
  it("outside the shell there is no page interface and the title goes to the document", async () => {
    expect(shellInterface()).toBeNull();
    expect(insideShell()).toBe(false);
    await setWindowTitle("Varnello MT5 Terminal");
    expect(document.title).toBe("Varnello MT5 Terminal");
    await expect(invokeShell("notify_os", { title: "t" })).rejects.toThrow("needs the desktop application");
  });

  it("inside the shell the injected interface is used, and the decision is not revisited", async () => {
    const shell = new FakeShell();
    const injected: ShellPageInterface = Object.freeze({
      invoke: (c: string, a?: Record<string, unknown> | Uint8Array | ArrayBuffer, h?: Record<string, string>) => shell.invoke(c, a, h),
      listen: (e: string, handler: (payload: unknown) => void) => shell.listen(e, handler),
      setTitle: (t: string) => shell.setTitle(t),
    });
    (globalThis as { varnelloShell?: unknown }).varnelloShell = injected;
    expect(shellInterface()).toBe(injected);
    await setWindowTitle("Chart XAUUSD");
    expect(shell.titles).toEqual(["Chart XAUUSD"]);
    shell.rejectWith = "no such command";
    await expect(invokeShell("x", { a: 1 }, { "x-name": "n" })).rejects.toThrow(/^no such command$/);
    delete (globalThis as { varnelloShell?: unknown }).varnelloShell;
    expect(shellInterface()).toBe(injected);
  });

  it("a global without the three functions is not taken for the shell", () => {
    (globalThis as { varnelloShell?: unknown }).varnelloShell = { invoke: () => undefined };
    expect(shellInterface()).toBeNull();
  });
});

describe("window and notification commands", () => {
  it("reach the desktop program under their command names with their arguments", async () => {
    const shell = new FakeShell();
    (globalThis as { varnelloShell?: unknown }).varnelloShell = shell;
    await openPanelWindow("TICKET");
    await openChartWindow("EURUSD", "H1");
    await notifyOs("Alert: EURUSD crossed above 1.1", "Price 1.10002");
    expect(shell.invoked.map(({ command, args }) => ({ command, args }))).toEqual([
      { command: "open_panel_window", args: { panel: "TICKET" } },
      { command: "open_chart_window", args: { symbol: "EURUSD", timeframe: "H1" } },
      { command: "notify_os", args: { title: "Alert: EURUSD crossed above 1.1", body: "Price 1.10002" } },
    ]);
    shell.rejectWith = "Unknown panel: NOPE";
    await expect(openPanelWindow("NOPE")).rejects.toThrow(/^Unknown panel: NOPE$/);
  });
});

describe("journal screenshot commands", () => {
  const shot = { id: "live/123/42/entry-1700000000000.png", account: 123, positionId: 42, kind: "entry",
    mime: "image/png", size: 68, createdMs: 1700000000000 };

  it("send the image as the raw body with the placement in x- headers and read the answer", async () => {
    const shell = new FakeShell();
    (globalThis as { varnelloShell?: unknown }).varnelloShell = shell;
    const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47]);
    shell.answers.push(shot, [shot]);
    await expect(
      journalShotSave(png, { scope: "live", owner: "123", positionId: 42, kind: "entry", createdMs: 1700000000000 }),
    ).resolves.toEqual(shot);
    await expect(journalShotList("live")).resolves.toEqual([shot]);
    expect(shell.invoked).toEqual([
      {
        command: "journal_shot_save",
        args: png,
        headers: { "x-scope": "live", "x-owner": "123", "x-position": "42", "x-kind": "entry", "x-created": "1700000000000" },
      },
      { command: "journal_shot_list", args: { scope: "live" }, headers: undefined },
    ]);
  });

  it("reject a malformed answer instead of passing it on", async () => {
    const shell = new FakeShell();
    (globalThis as { varnelloShell?: unknown }).varnelloShell = shell;
    shell.answers.push([{ ...shot, size: "68" }], { ...shot, kind: "other" });
    await expect(journalShotList("live")).rejects.toThrow(/size/);
    await expect(
      journalShotSave(new Uint8Array(1), { scope: "live", owner: "1", positionId: 1, kind: "exit", createdMs: 1 }),
    ).rejects.toThrow(/kind/);
  });
});
