import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeShell, removeShell } from "../shell/testing";
import { openPanel } from "./openWindows";
import { panelWindowTitle } from "./windows";

afterEach(removeShell);

describe("panel windows", () => {
  it.each([
    ["JOURNAL", "width=1100,height=640"],
    ["TICKET", "width=340,height=760"],
    ["RISK_RULES", "width=960,height=440"],
  ] as const)("a plain browser opens %s in a pop-up of the desktop window's size", async (panel, size) => {
    removeShell();
    const focus = vi.fn();
    const open = vi.spyOn(window, "open").mockReturnValue({ focus } as unknown as Window);
    await openPanel(panel);
    expect(open).toHaveBeenCalledWith(expect.stringContaining(`#panel=${panel}`), `varnello-panel-${panel}`, `popup,${size}`);
    expect(focus).toHaveBeenCalled();
  });

  it("inside the shell asks the desktop program, which opens no pop-up", async () => {
    const shell = new FakeShell();
    (globalThis as { varnelloShell?: unknown }).varnelloShell = shell;
    const open = vi.spyOn(window, "open");
    await openPanel("JOURNAL");
    expect(shell.invoked.map((c) => [c.command, c.args])).toEqual([["open_panel_window", { panel: "JOURNAL" }]]);
    expect(open).not.toHaveBeenCalled();
  });

  it("keeps the title the desktop program opened the window with", () => {
    expect(panelWindowTitle("JOURNAL", false)).toBe("Varnello — Trade Journal");
    expect(panelWindowTitle("RISK_RULES", true)).toBe("Varnello — Risk Guard Rules (Backtest)");
  });
});
