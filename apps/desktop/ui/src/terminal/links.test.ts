import { describe, expect, it } from "vitest";
import {
  ACTIVE_CHART_KEY,
  LINKED_STAGED_KEY,
  readStagedRecord,
  startChartSideLink,
  startTicketSideLink,
  type FocusSource,
  type LinkChannel,
} from "./links";
import { createTerminalStore, type CoreStore, type StagedOrder } from "./store";
import { readWindowDescriptor, windowLabel } from "./windows";

/**
 * Page storage shared by windows: a write reaches every other window's listeners, never
 * the writer's own, and only when the stored text changed, as browsers do.
 */
class SharedStorage {
  readonly data = new Map<string, string>();
  private readonly windows = new Set<(key: string, value: string | null) => void>();
  writes: { key: string; value: string }[] = [];

  window(): LinkChannel {
    let own: ((key: string, value: string | null) => void) | null = null;
    return {
      read: (key) => this.data.get(key) ?? null,
      write: (key, value) => {
        if (this.data.get(key) === value) return;
        this.data.set(key, value);
        this.writes.push({ key, value });
        for (const l of this.windows) if (l !== own) l(key, value);
      },
      subscribe: (listener) => {
        own = listener;
        this.windows.add(listener);
        return () => this.windows.delete(listener);
      },
    };
  }
}

class Focus implements FocusSource {
  focused = false;
  private readonly listeners = new Set<() => void>();
  hasFocus(): boolean {
    return this.focused;
  }
  onFocus(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  gain(): void {
    this.focused = true;
    for (const l of this.listeners) l();
  }
}

const ORDER: StagedOrder = { symbol: "XAUUSD", side: "BUY", action: "LIMIT", entry: 2000, sl: 1990, tp: 2020, volume: 0.1 };

function chartWindow(storage: SharedStorage, id: string, symbol = "XAUUSD") {
  const store = createTerminalStore();
  store.setState({ activeSymbol: symbol });
  const focus = new Focus();
  const stop = startChartSideLink(store, id, storage.window(), focus);
  return { store, focus, stop };
}

function staged(store: CoreStore): StagedOrder | null {
  return store.getState().stagedOrder;
}

describe("links between chart windows and the ticket window", () => {
  it("the ticket stages on the chart last focused and withdraws the order when focus moves", () => {
    const storage = new SharedStorage();
    const main = chartWindow(storage, "main");
    const chart = chartWindow(storage, "chart-17", "EURUSD");
    const ticket = createTerminalStore();
    const link = startTicketSideLink(ticket, storage.window());
    expect(link.linked()).toMatchObject({ windowId: "chart-17", symbol: "EURUSD" });
    expect(ticket.getState().activeSymbol).toBe("EURUSD");

    const order = { ...ORDER, symbol: "EURUSD", entry: 1.05, sl: 1.04, tp: 1.07 };
    ticket.getState().stageOrder(order);
    expect(staged(chart.store)).toEqual({ ...order, remote: true });
    expect(staged(main.store)).toBeNull();

    // Dragging the line on the chart comes back to the ticket.
    chart.store.getState().updateStagedOrder({ sl: 1.045 });
    expect(staged(ticket)).toEqual({ ...order, sl: 1.045 });

    main.focus.gain();
    expect(link.linked()?.windowId).toBe("main");
    expect(windowLabel("main")).toBe("Main window");
    expect(staged(chart.store)).toBeNull();
    expect(staged(ticket)).toBeNull();
    expect(ticket.getState().activeSymbol).toBe("XAUUSD");
  });

  it("clearing the order on the chart clears it in the ticket", () => {
    const storage = new SharedStorage();
    const chart = chartWindow(storage, "chart-1");
    const ticket = createTerminalStore();
    startTicketSideLink(ticket, storage.window());
    ticket.getState().stageOrder(ORDER);
    chart.store.getState().clearStagedOrder();
    expect(staged(ticket)).toBeNull();
  });

  it("the chart's own staged order stays its own and is not published", () => {
    const storage = new SharedStorage();
    const chart = chartWindow(storage, "chart-1");
    const ticket = createTerminalStore();
    startTicketSideLink(ticket, storage.window());
    chart.store.getState().stageOrder(ORDER);
    expect(storage.writes.some((w) => w.key === LINKED_STAGED_KEY)).toBe(false);
    expect(staged(ticket)).toBeNull();
  });

  it("a draft proposed on the linked chart reaches the ticket with its instrument", () => {
    const storage = new SharedStorage();
    const chart = chartWindow(storage, "chart-2");
    chart.store.setState({ timeframe: "H4" });
    const ticket = createTerminalStore();
    startTicketSideLink(ticket, storage.window());
    const draft = { symbol: "GBPUSD", action: "STOP", side: "SELL", entryPrice: 1.2, sl: 1.21, tp: 1.18, sourceDrawingId: "d1", nonce: 5 } as const;
    chart.store.setState({ orderDraft: draft });
    expect(ticket.getState().orderDraft).toEqual(draft);
    expect([ticket.getState().activeSymbol, ticket.getState().timeframe]).toEqual(["GBPUSD", "H4"]);
  });

  it("publishing the same active chart again still notifies, and a symbol change follows while focused", () => {
    const storage = new SharedStorage();
    const chart = chartWindow(storage, "chart-3");
    const first = storage.data.get(ACTIVE_CHART_KEY);
    chart.focus.gain();
    expect(storage.data.get(ACTIVE_CHART_KEY)).not.toBe(first);
    chart.store.setState({ activeSymbol: "USDJPY" });
    expect(JSON.parse(storage.data.get(ACTIVE_CHART_KEY) ?? "{}")).toMatchObject({ windowId: "chart-3", symbol: "USDJPY" });
  });

  it("ignores staged-order records that do not read", () => {
    const valid = { target: "chart-1", from: "ticket", order: ORDER };
    expect(readStagedRecord(JSON.stringify(valid))).toEqual(valid);
    expect(readStagedRecord(JSON.stringify({ ...valid, order: { ...ORDER, volume: "0.1" } }))).toBeNull();
    expect(readStagedRecord(JSON.stringify({ ...valid, order: { ...ORDER, side: "LONG" } }))).toBeNull();
    expect(readStagedRecord(JSON.stringify({ ...valid, order: null }))).toEqual({ ...valid, order: null });
    expect(readStagedRecord("{not json")).toBeNull();
  });
});

describe("window descriptors", () => {
  it.each([
    ["#panel=TICKET", { kind: "ticket", id: "ticket" }],
    ["panel=ALERTS", { kind: "panel", id: "panel-alerts", panel: "ALERTS" }],
    ["#panel=BACKTEST", { kind: "panel", id: "panel-positions", panel: "POSITIONS" }],
    // The desktop program's label for the window, so both sides name it alike.
    ["#panel=RISK_RULES", { kind: "panel", id: "panel-risk-rules", panel: "RISK_RULES" }],
    ["#chart=EURUSD&tf=H7", { kind: "chart", id: "chart-abc", symbol: "EURUSD", timeframe: "M15" }],
    ["#chart=%20GBPUSD%20&tf=H1&id=chart-7", { kind: "chart", id: "chart-7", symbol: "GBPUSD", timeframe: "H1" }],
    ["#chart=EURUSD&id=chart-BAD", { kind: "chart", id: "chart-abc", symbol: "EURUSD", timeframe: "M15" }],
    [`#chart=${"X".repeat(65)}`, { kind: "main", id: "main" }],
    ["#chart=EUR%07USD", { kind: "main", id: "main" }],
    ["#panel=NOPE", { kind: "main", id: "main" }],
    ["", { kind: "main", id: "main" }],
  ] as const)("%s", (fragment, expected) => {
    expect(readWindowDescriptor(fragment, parseInt("abc", 36))).toEqual(expected);
  });

  it("labels windows for the ticket header", () => {
    expect([windowLabel("chart-123"), windowLabel("chart-k3x9"), windowLabel("main")]).toEqual(["Chart 123", "Chart window", "Main window"]);
  });
});
