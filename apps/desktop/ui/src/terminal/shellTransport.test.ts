import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeShell, removeShell } from "../shell/testing";
import type { BridgeToFrontendMessage } from "./protocol";
import { BRIDGE_EVENT, SEND_BRIDGE_COMMAND, ShellTransport } from "./shellTransport";
import type { ConnectionState } from "./transport";

afterEach(removeShell);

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
