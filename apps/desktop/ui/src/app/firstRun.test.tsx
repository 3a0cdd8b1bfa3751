import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mountEachTest } from "../terminal/react/testRoot";
import { settle } from "../terminal/testing";
import { FIRST_RUN_DELAY_MS, SETUP_DONE_KEY, TEXT } from "../setup/setupModel";
import { FakeSetup, SetupHarness, installation } from "../setup/setupTesting";
import { TopBar } from "./Frame";

const view = mountEachTest();

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  unreadable?.mockRestore();
  unreadable = null;
});

let unreadable: { mockRestore(): void } | null = null;

function setup(): FakeSetup {
  const s = new FakeSetup();
  s.list = [installation()];
  return s;
}

describe("the set-up dialog on a first run", () => {
  it("opens by itself 4 s after the top bar shows, when BridgeEA has not connected", async () => {
    const h = new SetupHarness(view);
    await h.show(setup(), <TopBar />);
    await h.advance(FIRST_RUN_DELAY_MS - 100);
    expect(h.find("mt5-setup")).toBeNull();
    await h.advance(100);
    expect(h.find("mt5-setup")?.getAttribute("aria-label")).toBe(TEXT.title);
  });

  const quiet: { name: string; before: (h: SetupHarness) => Promise<void>; inShell?: false }[] = [
    { name: "BridgeEA connects within the 4 s", before: (h) => h.bridge(true) },
    {
      name: "the set-up was done before",
      before: () => {
        localStorage.setItem(SETUP_DONE_KEY, "1");
        return Promise.resolve();
      },
    },
    {
      name: "the storage cannot be read",
      before: () => {
        unreadable = vi.spyOn(localStorage, "getItem").mockImplementation(() => {
          throw new Error("SecurityError");
        });
        return Promise.resolve();
      },
    },
    { name: "outside the desktop program", before: () => Promise.resolve(), inShell: false },
  ];
  it.each(quiet)("stays closed when $name", async ({ before, inShell }) => {
    const h = new SetupHarness(view);
    await h.show(inShell === false ? null : setup(), <TopBar />);
    await before(h);
    await h.advance(FIRST_RUN_DELAY_MS * 3);
    expect(h.find("mt5-setup")).toBeNull();
  });

  it("the badge and the settings button open it; BridgeEA connecting while it is closed marks nothing", async () => {
    const h = new SetupHarness(view);
    await h.show(setup(), <TopBar />);
    await h.bridge(true);
    expect(localStorage.getItem(SETUP_DONE_KEY)).toBeNull();
    for (const opener of ["connection-badge", "setup-settings"]) {
      await h.click(opener);
      expect(h.find("mt5-setup")).not.toBeNull();
      await act(async () => {
        h.find("mt5-setup")?.querySelector<HTMLButtonElement>('button[aria-label="Close"]')?.click();
        await settle();
      });
      expect(h.find("mt5-setup")).toBeNull();
    }
    // Closed while connected: done.
    expect(localStorage.getItem(SETUP_DONE_KEY)).toBe("1");
    expect(h.button("setup-settings")?.title).toBe("Settings: MT5 connection");
  });
});
