import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { mountEachTest } from "../../terminal/react/testRoot";
import { createTerminalStore } from "../../terminal/store";
import { drawingsSync } from "../model/drawingsSync";
import { chartStore } from "../store";
import { DrawingsSyncButton } from "./DrawingsSyncButton";

const root = mountEachTest();

describe("the drawings sync button", () => {
  afterEach(() => drawingsSync.dispose());

  it("is there only where the sync runs, says local while signed out, and pulls on a click while signed in", async () => {
    const store = createTerminalStore(chartStore);
    await root.render(store, <DrawingsSyncButton />);
    expect(root.host.querySelector("button")).toBeNull();

    drawingsSync.registerDrawingsSource({ getDrawings: () => [], replaceDrawings: () => undefined, onDrawingsChange: () => () => undefined }, null);
    await root.render(store, <DrawingsSyncButton />);
    const button = () => root.host.querySelector<HTMLButtonElement>("button.vn-sync-btn");
    expect(button()?.classList.contains("vn-sync-btn--local")).toBe(true);
    expect(button()?.title).toMatch(/^Drawings are saved on this device only\./);

    const list = vi.fn(() => Promise.resolve([]));
    await act(async () => {
      drawingsSync.bindDrawingsAccount({ account: "t@example.com", list, sync: () => Promise.resolve() });
      await Promise.resolve();
    });
    await vi.waitFor(() => expect(button()?.getAttribute("aria-label")).toBe("Drawings saved to t@example.com (synced just now). Click to sync now."));
    await act(async () => {
      button()?.click();
      await Promise.resolve();
    });
    expect(list).toHaveBeenCalledTimes(2);
  });
});
