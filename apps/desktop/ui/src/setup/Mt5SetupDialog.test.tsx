import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mountEachTest } from "../terminal/react/testRoot";
import { settle } from "../terminal/testing";
import type { ConnectOutcome, Mt5Installation } from "./records";
import { ATTACH_HINTS, ATTACH_WAIT_MS, SETUP_DONE_KEY, START_HINTS, START_WAIT_MS, TEXT } from "./setupModel";
import { FakeSetup, SetupHarness, WINDOWS_AGENT, installation } from "./setupTesting";

const view = mountEachTest();

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

function items(h: SetupHarness, testId: string): string[] {
  return [...(h.find(testId)?.querySelectorAll("li") ?? [])].map((li) => li.textContent);
}

const ATTACH_WITHOUT_COPY = [
  "In MT5's Navigator, right-click Expert Advisors and choose Refresh.",
  'In Tools → Options → Expert Advisors, tick Allow algorithmic trading and Allow WebRequest for listed URL, then add "127.0.0.1" to that list and press OK.',
  "Drag BridgeEA onto any chart and press OK. The Algo Trading button must be green.",
];
const COPY_STEP = "In MT5 choose File → Open Data Folder, open MQL5/Experts and copy the file there.";

async function releaseConnect(setup: FakeSetup, outcome: ConnectOutcome): Promise<void> {
  await act(async () => {
    setup.heldConnect?.resolve(outcome);
    await settle();
  });
}

describe("set-up dialog: a Wine installation", () => {
  it("installs, shows the attach steps while waiting and is connected once BridgeEA comes", async () => {
    const setup = new FakeSetup();
    setup.list = [installation({ server: "Demo-Server", login: 7001 })];
    const h = new SetupHarness(view);
    await h.dialog(setup);

    expect(h.text("setup-status")).toBe(TEXT.intro + TEXT.introLinux);
    const row = h.rows()[0]?.textContent ?? "";
    expect(row).toContain("Demo-Server · #7001");
    expect(row).toContain("C:\\Program Files\\MetaTrader 5 in /home/t/.wine");
    expect(h.dialogText).toContain(TEXT.wineNote);
    expect(h.button("setup-main")?.textContent).toBe("Install BridgeEA");
    expect(h.button("setup-forced")).toBeNull();

    setup.holdConnect = true;
    await h.click("setup-main");
    expect(setup.connects).toEqual([["A1", false]]);
    expect(h.text("setup-progress")?.trim()).toBe(TEXT.installing);
    for (const id of ["setup-main", "setup-refresh"]) expect(h.button(id)?.disabled).toBe(true);
    expect(h.rows()[0]?.querySelector("input")?.disabled).toBe(true);
    expect(h.dialogText).not.toContain(TEXT.wineNote);

    setup.list = [installation({ eaInstalled: true, eaUpToDate: true })];
    await releaseConnect(setup, "installed");
    expect(h.text("setup-progress")?.trim()).toBe(TEXT.waitInstalled);
    expect(items(h, "setup-attach-steps")).toEqual(ATTACH_WITHOUT_COPY);
    expect(setup.listCalls).toBe(2);
    expect(h.rows()[0]?.textContent).toContain("EA installed");
    expect(localStorage.getItem(SETUP_DONE_KEY)).toBeNull();

    await h.bridge(true);
    expect(h.text("setup-connected")).toBe(TEXT.connectedNote);
    expect(h.text("setup-status")).toBe("✓ Connected to account #5001234 · BridgeEA 0.8.0");
    expect(h.find("setup-progress")).toBeNull();
    expect(localStorage.getItem(SETUP_DONE_KEY)).toBe("1");
    expect(setup.listCalls).toBe(3);
  });

  it("a failed install shows its text without hints and lets the trader try again", async () => {
    const setup = new FakeSetup();
    setup.list = [installation()];
    setup.outcome = new Error("Could not install BridgeEA: Permission denied");
    const h = new SetupHarness(view);
    await h.dialog(setup);
    await h.click("setup-main");
    expect(h.text("setup-failure")).toBe("Could not install BridgeEA: Permission denied");
    expect(h.find("setup-failure")?.querySelector("ul")).toBeNull();
    expect(h.button("setup-main")?.disabled).toBe(false);
    // Never a forced restart under Wine, not even after a failure.
    expect(h.button("setup-forced")).toBeNull();
  });
});

describe("set-up dialog: waiting for BridgeEA", () => {
  const cases: {
    name: string;
    outcome: ConnectOutcome;
    wait: number;
    diagnosis: string[] | Error;
    hints: readonly string[];
  }[] = [
    { name: "after an install, the attach hints at 180 s", outcome: "installed", wait: ATTACH_WAIT_MS, diagnosis: [], hints: ATTACH_HINTS },
    { name: "after a start, the start hints at 60 s", outcome: "started", wait: START_WAIT_MS, diagnosis: [], hints: START_HINTS },
    {
      name: "a diagnosis that cannot be had counts as none",
      outcome: "alreadyRunning",
      wait: START_WAIT_MS,
      diagnosis: new Error("Command mt5_diagnose not found"),
      hints: START_HINTS,
    },
    {
      name: "the journal's hints when it has any",
      outcome: "installed",
      wait: ATTACH_WAIT_MS,
      diagnosis: ["MT5 could not load BridgeEA. Press Connect again to reinstall it."],
      hints: ["MT5 could not load BridgeEA. Press Connect again to reinstall it."],
    },
  ];
  it.each(cases)("$name, however often the dialog renders meanwhile", async ({ outcome, wait, diagnosis, hints }) => {
    const setup = new FakeSetup();
    setup.list = [installation({ wine: outcome === "installed" })];
    setup.outcome = outcome;
    setup.diagnosis = diagnosis instanceof Error ? diagnosis : { hints: diagnosis, bundledEaVersion: "1.0.0" };
    const h = new SetupHarness(view);
    await h.dialog(setup);
    await h.click("setup-main");
    expect(h.find("setup-progress")).not.toBeNull();

    // Heartbeats re-render the dialog every second; the wait runs from its start all the same.
    for (let t = 1000; t < wait; t += 1000) {
      await h.advance(1000);
      await h.heartbeat();
    }
    expect(setup.diagnoses).toEqual([]);
    expect(h.find("setup-failure")).toBeNull();
    await h.advance(1000);
    expect(setup.diagnoses).toEqual(["A1"]);
    expect(h.find("setup-failure")?.querySelector(".error")?.textContent).toBe(TEXT.notConnected);
    expect(items(h, "setup-failure")).toEqual(hints);
    expect(h.find("setup-progress")).toBeNull();
    expect(h.button("setup-main")?.disabled).toBe(false);
  });

  it("BridgeEA connecting before the time is up ends the wait: no diagnosis, no failure", async () => {
    const setup = new FakeSetup();
    setup.list = [installation()];
    const h = new SetupHarness(view);
    await h.dialog(setup);
    await h.click("setup-main");
    await h.advance(ATTACH_WAIT_MS - 1000);
    await h.bridge(true);
    await h.advance(ATTACH_WAIT_MS);
    expect(setup.diagnoses).toEqual([]);
    expect(h.text("setup-connected")).toBe(TEXT.connectedNote);
  });

  it("a connection that was already there when the wait begins ends it at once", async () => {
    const setup = new FakeSetup();
    setup.list = [installation({ wine: false, running: true, eaAttached: true })];
    setup.outcome = "alreadyRunning";
    const h = new SetupHarness(view);
    await h.dialog(setup);
    await h.bridge(true);
    expect(localStorage.getItem(SETUP_DONE_KEY)).toBeNull();
    await h.click("setup-main");
    expect(h.text("setup-connected")).toBe(TEXT.connectedNote);
    expect(localStorage.getItem(SETUP_DONE_KEY)).toBe("1");
  });
});

describe("set-up dialog: what a terminal outside Wine offers", () => {
  const cases: {
    name: string;
    installation: Partial<Mt5Installation>;
    main: string;
    forced: string | null;
    restartNote: boolean;
  }[] = [
    { name: "running without BridgeEA: the main button restarts", installation: { running: true }, main: "Restart MT5 and connect", forced: null, restartNote: true },
    { name: "running with BridgeEA on a chart", installation: { running: true, eaAttached: true }, main: "Connect", forced: "Restart MT5 and connect", restartNote: false },
    { name: "closed, BridgeEA on a chart", installation: { eaAttached: true }, main: "Connect", forced: "Start MT5 and re-attach", restartNote: false },
    { name: "closed, no BridgeEA", installation: {}, main: "Connect", forced: null, restartNote: false },
  ];
  it.each(cases)("$name", async ({ installation: overrides, main, forced, restartNote }) => {
    const setup = new FakeSetup();
    setup.list = [installation({ wine: false, ...overrides })];
    const h = new SetupHarness(view);
    await h.dialog(setup, WINDOWS_AGENT);
    expect(h.text("setup-status")).toBe(TEXT.intro + TEXT.introElsewhere);
    expect(h.button("setup-main")?.textContent).toBe(main);
    expect(h.button("setup-forced")?.textContent ?? null).toBe(forced);
    if (forced !== null) expect(h.button("setup-forced")?.title).toBe(TEXT.forcedTitle);
    expect(h.dialogText.includes(TEXT.restartNote)).toBe(restartNote);
    expect(h.dialogText).not.toContain(TEXT.wineNote);
  });

  it("signed in, a running terminal whose BridgeEA lacks the web settings is told how to add them", async () => {
    const running = installation({ wine: false, running: true, eaAttached: true });
    for (const [signedIn, webReady, shown] of [
      [true, false, true],
      [true, true, false],
      [false, false, false],
    ] as const) {
      const setup = new FakeSetup();
      setup.list = [{ ...running, eaWebReady: webReady }];
      const h = new SetupHarness(view);
      h.store.setState({ cloudStatus: signedIn ? { connected: true, email: "t@example.com", syncedTrades: 0 } : { connected: false, syncedTrades: 0 } });
      await h.dialog(setup, WINDOWS_AGENT);
      expect(h.dialogText.includes(TEXT.webNote)).toBe(shown);
    }
  });

  it("the restart says it closes MT5, the forced one connects with restart, and a failure offers it", async () => {
    const setup = new FakeSetup();
    setup.list = [installation({ wine: false, running: true })];
    setup.holdConnect = true;
    const h = new SetupHarness(view);
    await h.dialog(setup, WINDOWS_AGENT);
    await h.click("setup-main");
    expect(setup.connects).toEqual([["A1", false]]);
    expect(h.text("setup-progress")?.trim()).toBe(TEXT.restarting);
    await act(async () => {
      setup.heldConnect?.reject(new Error("MetaTrader 5 did not close (it may be showing a dialog). Close it yourself, then press Connect again."));
      await settle();
    });
    expect(h.text("setup-failure")).toContain("MetaTrader 5 did not close");

    // Closed by hand meanwhile: a plain connect no longer restarts, and after the failure the
    // forced start is offered.
    setup.list = [installation({ wine: false })];
    await h.click("setup-refresh");
    expect(h.button("setup-main")?.textContent).toBe("Connect");
    expect(h.button("setup-forced")?.textContent).toBe("Start MT5 and re-attach");
    await h.click("setup-forced");
    expect(setup.connects).toEqual([
      ["A1", false],
      ["A1", true],
    ]);
    expect(h.text("setup-progress")?.trim()).toBe(TEXT.installing);
    await releaseConnect(setup, "started");
    expect(h.text("setup-progress")?.trim()).toBe(TEXT.waitStarting);
    expect(h.find("setup-attach-steps")).toBeNull();
  });
});

describe("set-up dialog: the list", () => {
  it("keeps the selection while it is listed, else moves to the first; a failed look shows its text", async () => {
    const a = installation({ id: "A", name: "Alpha" });
    const b = installation({ id: "B", name: "Beta", running: true, eaAttached: true, eaWebReady: true });
    const c = installation({ id: "C", name: "Gamma" });
    const setup = new FakeSetup();
    setup.lists = [[a, b], [c, b], [c, a], new Error("Could not read the Wine folders")];
    const h = new SetupHarness(view);
    await h.dialog(setup);
    expect(h.selectedRow()).toBe(0);
    expect(h.rows()[1]?.querySelectorAll(".badge").length).toBe(3);
    expect([...(h.rows()[1]?.querySelectorAll(".badge") ?? [])].map((e) => e.textContent)).toEqual(["Running", "Web", "EA on chart"]);
    expect(h.rows()[0]?.textContent).toContain(TEXT.notLoggedIn);
    await h.selectRow(1);
    await h.click("setup-refresh");
    expect(h.rows().map((r) => r.querySelector("b")?.textContent)).toEqual(["Gamma", "Beta"]);
    expect(h.selectedRow()).toBe(1);
    await h.click("setup-refresh");
    expect(h.selectedRow()).toBe(0);
    await h.click("setup-refresh");
    expect(h.text("setup-body")).toBe("Could not read the Wine folders");
    expect(h.rows()).toEqual([]);
  });

  it("a look that answers after a later one does not bring back the older list", async () => {
    const setup = new FakeSetup();
    setup.list = [installation()];
    const h = new SetupHarness(view);
    await h.dialog(setup);
    const answers: ((list: Mt5Installation[]) => void)[] = [];
    setup.installations = () => new Promise((resolve) => answers.push(resolve));
    await h.click("setup-main");
    await h.bridge(true);
    expect(answers.length).toBe(2);
    await act(async () => {
      answers[1]?.([installation({ eaInstalled: true, eaAttached: true, running: true })]);
      answers[0]?.([installation({ eaInstalled: true })]);
      await settle();
    });
    expect(h.rows()[0]?.textContent).toContain("EA on chart");
  });

  it("says it is looking until the first answer, and the refresh button while it looks", async () => {
    const setup = new FakeSetup();
    let answer: (list: Mt5Installation[]) => void = () => undefined;
    setup.installations = () => new Promise((resolve) => (answer = resolve));
    const h = new SetupHarness(view);
    await h.dialog(setup);
    expect(h.text("setup-body")).toBe(TEXT.looking);
    expect(h.button("setup-refresh")?.textContent).toBe(TEXT.refreshing);
    expect(h.button("setup-refresh")?.disabled).toBe(true);
    expect(h.button("setup-main")?.disabled).toBe(true);
    await act(async () => {
      answer([installation()]);
      await settle();
    });
    expect(h.button("setup-refresh")?.textContent).toBe(TEXT.refresh);
    expect(h.button("setup-main")?.disabled).toBe(false);
  });

  it("none found on Linux: the manual box with the file to save; elsewhere: install MT5 first", async () => {
    const setup = new FakeSetup();
    setup.saved = new Error("Could not save BridgeEA: No space left on device");
    const h = new SetupHarness(view);
    await h.dialog(setup);
    const manual = h.text("setup-manual") ?? "";
    expect(manual).toContain("No MetaTrader 5 was found in your Wine folders (~/.wine, ~/.mt5, Bottles, PlayOnLinux, Lutris or $WINEPREFIX).");
    expect(items(h, "setup-attach-steps")).toEqual([`${TEXT.save} ${TEXT.saveWhere}`, COPY_STEP, ...ATTACH_WITHOUT_COPY]);
    expect(h.button("setup-main")?.disabled).toBe(true);
    await h.click("setup-save");
    expect(h.text("setup-save-error")).toBe("Could not save BridgeEA: No space left on device");
    setup.saved = "/home/t/Downloads/BridgeEA.ex5";
    await h.click("setup-save");
    expect(h.text("setup-saved")).toBe("Saved to /home/t/Downloads/BridgeEA.ex5");
    expect(h.find("setup-save-error")).toBeNull();

    const elsewhere = new SetupHarness(view);
    await elsewhere.dialog(new FakeSetup(), WINDOWS_AGENT);
    expect(elsewhere.text("setup-body")).toBe(TEXT.noneFound);
    expect(elsewhere.find("setup-manual")).toBeNull();
  });
});

describe("set-up dialog: outside the desktop program and closing", () => {
  it("outside the desktop program says where set-up is and offers nothing but Close", async () => {
    const h = new SetupHarness(view);
    await h.dialog(null);
    expect(h.text("setup-body")).toBe(TEXT.outsideShell);
    expect(h.text("setup-status")).toBe(TEXT.intro + TEXT.introElsewhere);
    const buttons = [...(h.find("mt5-setup")?.querySelectorAll("button") ?? [])];
    expect(buttons.filter((b) => !b.disabled).map((b) => b.getAttribute("aria-label"))).toEqual(["Close"]);
  });

  it("closing while connected marks the set-up done, closing before does not", async () => {
    const h = new SetupHarness(view);
    await h.dialog(null);
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
      await settle();
    });
    expect(h.find("closed")).not.toBeNull();
    expect(localStorage.getItem(SETUP_DONE_KEY)).toBeNull();

    const again = new SetupHarness(view);
    await again.dialog(null);
    await again.bridge(true);
    expect(again.text("setup-status")).toBe("✓ Connected to account #5001234 · BridgeEA 0.8.0");
    const close = again.find("mt5-setup")?.querySelector<HTMLButtonElement>('button[aria-label="Close"]');
    await act(async () => {
      close?.click();
      await settle();
    });
    expect(again.find("closed")).not.toBeNull();
    expect(localStorage.getItem(SETUP_DONE_KEY)).toBe("1");
  });
});
