import { afterEach, describe, expect, it } from "vitest";
import {
  insideShell,
  invokeShell,
  notifyOs,
  openChartWindow,
  openPanelWindow,
  setWindowTitle,
  shellInterface,
  type ShellPageInterface,
} from "./shell";
import { FakeShell, removeShell } from "./testing";

afterEach(removeShell);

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
    expect(document.title).toBe("Chart XAUUSD");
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
