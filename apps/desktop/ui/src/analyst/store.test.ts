import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createTerminalStore } from "../terminal/store";
import { RecordingTransport } from "../terminal/testing";
import type { OhlcvBar } from "../terminal/protocol";
import { VERDICT_TEXT } from "../../tests/ai-sim/server.mjs";
import { forgetKeysForTests, saveAiKey } from "./keys";
import type { HistoryOptions, PagedHistoryRequest } from "../replay";
import type { AnalysisServices } from "./pipeline";
import { randomWalk } from "./scan/testing";
import { scanSetups } from "./scan/scan";
import { ANALYST_KEY, createAnalysisStore, createPanelStore, NO_BRIDGE, NO_KEY, NO_MODEL } from "./store";

const NOW = Date.UTC(2026, 11, 31, 12);

function bars(count: number, step: number): OhlcvBar[] {
  return randomWalk(count, step, 5, NOW / 1000 - count * step).map((b) => ({ ...b, volume: 1 }));
}

/** A history loader that answers from generated bars and records each request. */
function fakeServices(entryBars = 1200) {
  const loads: { request: PagedHistoryRequest; options: HistoryOptions }[] = [];
  const gates: (() => void)[] = [];
  let hold = false;
  const services: AnalysisServices = {
    loadHistory: async (_t, request, options) => {
      loads.push({ request, options });
      if (hold) await new Promise<void>((resolve, reject) => {
        gates.push(resolve);
        options.signal?.addEventListener("abort", () => reject(Object.assign(new Error("Cancelled."), { name: "AbortError" })));
      });
      options.onProgress?.(7);
      const step = { M5: 300, M15: 900, H1: 3600, H4: 14400, D1: 86400, W1: 604800 }[request.timeframe as "M5"];
      // The third load of a run is the entry series.
      return bars(loads.length % 3 === 0 ? entryBars : 300, step);
    },
    scan: (input) => Promise.resolve(scanSetups(input)),
    ask: () => Promise.resolve({ data: JSON.parse(VERDICT_TEXT) as unknown, usage: { inputTokens: 1, outputTokens: 2 } }),
    now: () => NOW,
  };
  return { services, loads, release: () => gates.splice(0).forEach((g) => g()), holdLoads: (h: boolean) => (hold = h) };
}

function setUp(eaVersion: string | null = "0.6.0", mt5Connected = true, timeframe: "M1" | "D1" | "M15" = "M1") {
  const terminal = createTerminalStore();
  const transport = new RecordingTransport();
  terminal.getState().initialize(transport, { chart: false, catalog: false });
  transport.push({ type: "BRIDGE_STATUS", mt5Connected, eaVersion, accountLogin: 1 });
  terminal.getState().setInstrument("XAUUSD", timeframe);
  const panel = createPanelStore();
  return { terminal, panel };
}

beforeEach(() => {
  localStorage.clear();
});
afterEach(() => forgetKeysForTests());

describe("the panel store", () => {
  it("remembers the model and setup, keeps only known ones, and opening unfolds", () => {
    const panel = createPanelStore();
    panel.getState().setCollapsed(true);
    panel.getState().setOpen(true);
    expect(panel.getState()).toMatchObject({ open: true, collapsed: false, modelId: null, setup: "AUTO" });
    panel.getState().setModel("gpt-6.2-sol");
    panel.getState().setSetup("ICT");
    expect(JSON.parse(localStorage.getItem(ANALYST_KEY) ?? "")).toEqual({ modelId: "gpt-6.2-sol", setup: "ICT" });
    expect(createPanelStore().getState()).toMatchObject({ modelId: "gpt-6.2-sol", setup: "ICT", open: false });
    localStorage.setItem(ANALYST_KEY, JSON.stringify({ modelId: "gpt-2", setup: "GUESS" }));
    expect(createPanelStore().getState()).toMatchObject({ modelId: null, setup: "AUTO" });
    localStorage.setItem(ANALYST_KEY, "{broken");
    expect(createPanelStore().getState()).toMatchObject({ modelId: null, setup: "AUTO" });
  });
});

describe("starting an analysis", () => {
  it.each([
    ["without a model", null, false, true, NO_MODEL],
    ["without a key", "gpt-6.2-sol", false, true, NO_KEY],
    ["while MetaTrader 5 is away behind a live transport", "gpt-6.2-sol", true, false, NO_BRIDGE],
  ] as const)("%s fails with its message", async (_name, modelId, withKey, mt5, message) => {
    const { terminal, panel } = setUp("0.6.0", mt5);
    if (modelId !== null) panel.getState().setModel(modelId);
    if (withKey) await saveAiKey("openai", "sk-proj-abcdefghij0123456789");
    const store = createAnalysisStore(terminal, panel, fakeServices().services);
    await store.getState().start();
    expect(store.getState()).toMatchObject({ status: "error", error: message, stage: null });
  });

  it("an M1 chart loads H4, H1 and M5 a year back, scans, asks and ends with a checked result", async () => {
    const { terminal, panel } = setUp("0.4.9");
    panel.getState().setModel("gpt-6.2-sol");
    await saveAiKey("openai", "sk-proj-abcdefghij0123456789");
    const fake = fakeServices();
    const store = createAnalysisStore(terminal, panel, fake.services);
    const stages: unknown[] = [];
    store.subscribe((s) => stages.push(s.stage));
    await store.getState().start();
    expect(store.getState().error).toBeNull();
    expect(fake.loads.map((l) => [l.request.timeframe, l.request.maxBars, l.request.since, l.options.paging])).toEqual([
      ["H4", 3000, NOW / 1000 - 365 * 86400, false],
      ["H1", 3000, NOW / 1000 - 365 * 86400, false],
      ["M5", 30000, NOW / 1000 - 365 * 86400, false],
    ]);
    expect(stages.filter((s) => s !== null)).toEqual([
      { stage: "history", timeframe: "H4", bars: 0 },
      { stage: "history", timeframe: "H4", bars: 7 },
      { stage: "history", timeframe: "H1", bars: 0 },
      { stage: "history", timeframe: "H1", bars: 7 },
      { stage: "history", timeframe: "M5", bars: 0 },
      { stage: "history", timeframe: "M5", bars: 7 },
      { stage: "scan" },
      { stage: "ai", model: "GPT-6.2 Sol" },
    ]);
    const { status, result } = store.getState();
    expect(status).toBe("done");
    expect(result).toMatchObject({ symbol: "XAUUSD", timeframes: { entry: "M5", htf: "H1", bias: "H4" }, rr: 2, at: NOW, usage: { inputTokens: 1, outputTokens: 2 } });
    expect(result?.outcome.verdict.candidateId).toBe("C1");
  });

  it("a D1 chart uses H4 entries, D1 and W1; too few entry bars fail with the count", async () => {
    const { terminal, panel } = setUp("0.6.0", true, "D1");
    panel.getState().setModel("gpt-6.2-sol");
    await saveAiKey("openai", "sk-proj-abcdefghij0123456789");
    const fake = fakeServices(150);
    const store = createAnalysisStore(terminal, panel, fake.services);
    await store.getState().start();
    expect(fake.loads.map((l) => [l.request.timeframe, l.options.paging])).toEqual([["W1", true], ["D1", true], ["H4", true]]);
    expect(store.getState().error).toBe("Only 150 H4 bars of XAUUSD are available; the analysis needs at least 200.");
  });

  it("a second start aborts the first, whose stages and result are ignored; cancel keeps a held result", async () => {
    const { terminal, panel } = setUp();
    panel.getState().setModel("gpt-6.2-sol");
    await saveAiKey("openai", "sk-proj-abcdefghij0123456789");
    const fake = fakeServices();
    const store = createAnalysisStore(terminal, panel, fake.services);
    fake.holdLoads(true);
    const first = store.getState().start();
    await expect.poll(() => fake.loads.length).toBe(1);
    const firstSignal = fake.loads[0]?.options.signal;
    fake.holdLoads(false);
    const second = store.getState().start();
    await Promise.all([first, second]);
    expect(firstSignal?.aborted).toBe(true);
    expect(store.getState()).toMatchObject({ status: "done", error: null });
    fake.holdLoads(true);
    const third = store.getState().start();
    await expect.poll(() => store.getState().stage).not.toBeNull();
    store.getState().cancel();
    await third;
    expect(store.getState()).toMatchObject({ status: "done", stage: null });
    expect(store.getState().result).not.toBeNull();
    store.getState().reset();
    expect(store.getState()).toMatchObject({ status: "idle", result: null, error: null });
  });
});
