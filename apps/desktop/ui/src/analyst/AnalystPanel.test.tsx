import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chartStore } from "../chart";
import { createTerminalStore, type TerminalStore } from "../terminal/store";
import { RecordingTransport, settle, symbolInfo } from "../terminal/testing";
import { mountEachTest, typeInto } from "../terminal/react/testRoot";
import { AnalystPanel } from "./AnalystPanel";
import { planDrawings } from "./drawPlan";
import { forgetKeysForTests, loadAiKey, saveAiKey } from "./keys";
import { testAiKey } from "./providers";
import { analysisStoreFor, panelStore } from "./store";
import { sampleResult } from "./testing";

// The key test is the providers' own (tested against the loopback stand-in); here it is held.
vi.mock("./providers", async (original) => ({ ...(await original<typeof import("./providers")>()), testAiKey: vi.fn() }));

const view = mountEachTest();
let store: TerminalStore;
let transport: RecordingTransport;

async function render() {
  store = createTerminalStore(chartStore);
  transport = new RecordingTransport();
  store.getState().initialize(transport, { chart: false, catalog: false });
  transport.push(symbolInfo());
  await settle();
  await view.render(store, <AnalystPanel />);
}

const text = () => view.host.textContent;
function button(name: string): HTMLButtonElement {
  const found = [...view.host.querySelectorAll("button")].find((b) => b.textContent === name || b.getAttribute("aria-label") === name);
  if (!found) throw new Error(`no button "${name}" in: ${text()}`);
  return found;
}
async function click(el: HTMLElement) {
  await act(async () => {
    el.click();
    await settle();
  });
}
const waitForText = (wanted: string) => vi.waitFor(() => expect(text()).toContain(wanted));

beforeEach(() => {
  panelStore().setState({ modelId: null, setup: "AUTO", open: true, collapsed: false });
});
afterEach(() => forgetKeysForTests());

describe("the analyst panel", () => {
  it("leads from the model list to the key form, and refuses a key of the wrong form without a request", async () => {
    const fetched = vi.spyOn(globalThis, "fetch");
    await render();
    expect(text()).toContain("Varnello never sees the key.");
    expect(text()).toContain("Claude Opus 5.5Recommended");
    expect(text()).toContain("~$0.16 / analysis");
    await click(button("GPT-6.2 SolBalanced speed and cost.OpenAI · ~$0.08 / analysis"));
    await waitForText("Connect your OpenAI API key to use GPT-6.2 Sol.");
    expect(button("Test & save").disabled).toBe(true);
    const field = view.host.querySelector<HTMLInputElement>('input[type="password"]');
    expect(field?.placeholder).toBe("Starts with sk-");
    expect(field?.autocomplete).toBe("off");
    await typeInto(field, "  not-a-key  ");
    await click(button("Test & save"));
    expect(text()).toContain("That does not look like a OpenAI key. Starts with sk-.");
    expect(fetched).not.toHaveBeenCalled();
  });

  it("names a hint that ends in a point once, without a second one", async () => {
    panelStore().getState().setModel("gemini-3.8-flash");
    await render();
    await waitForText("Connect your Google API key to use Gemini 3.8 Flash.");
    await typeInto(view.host.querySelector<HTMLInputElement>('input[type="password"]'), "AQ.short");
    await click(button("Test & save"));
    expect(text()).toContain("That does not look like a Google key. Starts with AIza or AQ.");
    expect(text()).not.toContain("AQ..");
  });

  it("saves a key its provider accepted, but not one whose test was still answering when the form was left", async () => {
    panelStore().getState().setModel("gpt-6.2-sol");
    let accept = () => {};
    vi.mocked(testAiKey).mockImplementation(() => new Promise<void>((resolve) => (accept = resolve)));
    await render();
    await waitForText("Connect your OpenAI API key to use GPT-6.2 Sol.");
    await typeInto(view.host.querySelector<HTMLInputElement>('input[type="password"]'), "sk-proj-abcdefghij0123456789");
    await click(button("Test & save"));
    expect(button("Testing…").disabled).toBe(true);
    await click(button("Change model"));
    await act(async () => {
      accept();
      await settle();
    });
    expect(await loadAiKey("openai")).toBeNull();

    vi.mocked(testAiKey).mockResolvedValue(undefined);
    await click(button("✓ GPT-6.2 SolBalanced speed and cost.OpenAI · ~$0.08 / analysis"));
    await typeInto(view.host.querySelector<HTMLInputElement>('input[type="password"]'), "sk-proj-abcdefghij0123456789");
    await click(button("Test & save"));
    await waitForText("GPT-6.2 Sol · key sk-proj…6789");
    expect(await loadAiKey("openai")).toBe("sk-proj-abcdefghij0123456789");
  });

  it("with a key shows the setup choice masked, and a start without MetaTrader 5 shows why", async () => {
    await saveAiKey("openai", "sk-proj-abcdefghij0123456789");
    panelStore().getState().setModel("gpt-6.2-sol");
    await render();
    await waitForText("GPT-6.2 Sol · key sk-proj…6789");
    expect(text()).toContain("What setup are you looking for?");
    expect(text()).toContain("Scans XAUUSD top-down from the chart's timeframe, backtests the last year, then asks GPT-6.2 Sol.");
    await click(button("Analyse chart"));
    await waitForText("Connect to MetaTrader 5 first: the analysis needs the chart history.");
    await click(button("Remove key"));
    await waitForText("Connect your OpenAI API key to use GPT-6.2 Sol.");
  });

  it("shows the result with its plan and record, and draws it once on the chart it was made for", async () => {
    await saveAiKey("openai", "sk-proj-abcdefghij0123456789");
    panelStore().getState().setModel("gpt-6.2-sol");
    await render();
    await waitForText("Analyse chart");
    await act(async () => {
      analysisStoreFor(store).setState({ status: "done", result: sampleResult({ targetLevelId: "L1" }) });
      await settle();
    });
    expect(text()).toContain("XAUUSD · D1 → H4 → M15 · GPT-6.2 Sol · ");
    expect(text()).toContain("Buy limit · Smart Money Concepts · medium confidence");
    expect(text()).toContain("Reward : risk3.0R");
    expect(text()).toContain("The AI's target (Bias swing high, 6.0R) is beyond the next key levels; the scanner's target is used instead.");
    expect(text()).toContain("Target: Next liquidity level. n.");
    expect(text()).toContain("Smart Money Concepts: how this setup did on this chart");
    expect(text()).toContain("Last year*");
    expect(text()).toContain("*The loaded history covers less than a year.");
    expect(text()).not.toContain("Managing it");

    await act(async () => {
      store.getState().setSymbol("EURUSD");
      await settle();
    });
    const draw = button("Draw on chart");
    expect(draw.disabled).toBe(true);
    expect(draw.title).toBe("Switch the chart to XAUUSD to draw this trade.");
    await act(async () => {
      store.getState().setSymbol("XAUUSD");
      await settle();
    });
    await click(button("Draw on chart"));
    expect(button("Drawn on chart").disabled).toBe(true);
    const drawn = store.getState().drawings.filter((d) => d.symbol === "XAUUSD");
    expect(drawn.map((d) => d.tool)).toEqual(["RECTANGLE", "LONG_POSITION"]);
    expect(store.getState().orderDraft).toMatchObject({ symbol: "XAUUSD", entryPrice: 100, sl: 99, tp: 103 });
    // Folding and unfolding the panel does not offer the same plan again.
    await act(async () => {
      panelStore().getState().setCollapsed(true);
      await settle();
    });
    await click(button("Show AI Analyst"));
    expect(button("Drawn on chart").disabled).toBe(true);
  });

  it("shows the plan's prices even when the broker sends digits out of range", async () => {
    await saveAiKey("openai", "sk-proj-abcdefghij0123456789");
    panelStore().getState().setModel("gpt-6.2-sol");
    await render();
    await waitForText("Analyse chart");
    await act(async () => {
      transport.push(symbolInfo({ digits: 400 }));
      analysisStoreFor(store).setState({ status: "done", result: sampleResult() });
      await settle();
    });
    expect(text()).toContain("Entry100.0000000000");
  });

  it("folded, keeps a rail with the analysis state", async () => {
    await render();
    await act(async () => {
      panelStore().getState().setCollapsed(true);
      analysisStoreFor(store).setState({ status: "error", error: "x" });
      await settle();
    });
    expect(text()).toBe("‹×AI Analyst · Failed");
    await click(button("Show AI Analyst"));
    expect(panelStore().getState().collapsed).toBe(false);
    expect(button("Fold AI Analyst").title).toBe("Fold the panel (the analysis keeps running)");
  });
});

describe("drawing a plan", () => {
  it("puts the zone from its first bar to 30 entry bars past the last, and the position from the last bar", () => {
    const result = sampleResult();
    const plan = result.outcome.plan;
    if (plan === null) throw new Error("the sample has a plan");
    const [zone, position] = planDrawings(result, plan, "H1");
    const right = result.scan.context.lastTime + 30 * 900;
    expect(zone).toMatchObject({ tool: "RECTANGLE", symbol: "XAUUSD", createdTimeframe: "H1", locked: false, p1: { price: 100 }, p2: { time: right, price: 99.2 } });
    expect(zone?.style).toMatchObject({ color: "#16a34a", fillColor: "#16a34a", label: "AI · Smart Money Concepts zone" });
    expect(position).toMatchObject({ tool: "LONG_POSITION", p1: { time: result.scan.context.lastTime, price: 100 }, p2: { time: right, price: 102.5 }, p3: { time: right, price: 99 } });
    expect(position?.id).toMatch(/^draw_\d+_[0-9a-z]{4}$/);
  });

  it("a zone without height (a trendline's) draws only the position", () => {
    const result = sampleResult();
    const plan = result.outcome.plan;
    if (plan === null) throw new Error("the sample has a plan");
    const flat = { ...plan, candidate: { ...plan.candidate, signal: { ...plan.candidate.signal, zone: { top: 100, bottom: 100, fromIndex: 3 } } } };
    expect(planDrawings(result, flat, "M15").map((d) => d.tool)).toEqual(["LONG_POSITION"]);
  });
});
