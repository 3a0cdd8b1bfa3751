import { describe, expect, it } from "vitest";
import { FakeShell, removeShell } from "../../shell/testing";
import { buttonNamed, clickOn, mountEachTest } from "../../terminal/react/testRoot";
import { createTerminalStore } from "../../terminal/store";
import { chartStore } from "../store";
import { ChartSettingsPopover } from "./ChartSettingsPopover";

const root = mountEachTest();

describe("the chart settings' credit line", () => {
  it("opens the charting library's site in the user's browser from the desktop program", async () => {
    const shell = new FakeShell();
    (globalThis as { varnelloShell?: unknown }).varnelloShell = shell;
    try {
      await root.render(createTerminalStore(chartStore), <ChartSettingsPopover />);
      await clickOn(buttonNamed(root.host, "Settings"));
      const link = root.host.querySelector<HTMLAnchorElement>(".vn-credit a");
      expect(link?.textContent).toBe("Lightweight Charts™");
      await clickOn(link);
      expect(shell.invoked.filter((c) => c.command === "open_in_browser").map((c) => c.args)).toEqual([{ url: "https://www.tradingview.com/" }]);
    } finally {
      removeShell();
    }
  });
});
