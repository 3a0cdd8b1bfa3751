// Links between windows of the page. Chart-side windows (main and chart windows) and the
// ticket window tell each other, through the page's key-value storage and its change
// events, which chart was focused last, the order drafts proposed there, and the order
// staged from the ticket, so the ticket can stage on the chart last focused.

import { ORDER_SIDES, isTimeframe, type OrderSide, type Timeframe } from "./protocol";
import { readStorage, writeStorage } from "./storage";
import type { CoreStore, OrderDraft, StagedOrder } from "./store";

export const ACTIVE_CHART_KEY = "varnello:active-chart";
export const LINKED_DRAFT_KEY = "varnello:linked-order-draft";
export const LINKED_STAGED_KEY = "varnello:linked-staged-order";
export const FROM_TICKET = "ticket";

/** Storage as the links see it: writes of other windows arrive through `subscribe`. */
export interface LinkChannel {
  read(key: string): string | null;
  write(key: string, value: string): void;
  subscribe(listener: (key: string, value: string | null) => void): () => void;
}

export interface FocusSource {
  hasFocus(): boolean;
  onFocus(listener: () => void): () => void;
}

export interface ActiveChartRecord {
  windowId: string;
  symbol: string;
  timeframe: Timeframe;
}

export type LinkedOrder = Omit<StagedOrder, "remote">;

export interface StagedOrderRecord {
  target: string;
  from: string;
  order: LinkedOrder | null;
}

export interface DraftRecord {
  from: string;
  timeframe: unknown;
  draft: Record<string, unknown>;
}

/** The page's storage: the change event reaches every other window of the same origin. */
export function pageLinkChannel(): LinkChannel {
  return {
    read: readStorage,
    write: writeStorage,
    subscribe(listener) {
      if (typeof window === "undefined") return () => undefined;
      const onStorage = (e: StorageEvent) => {
        if (e.key !== null) listener(e.key, e.newValue);
      };
      window.addEventListener("storage", onStorage);
      return () => window.removeEventListener("storage", onStorage);
    },
  };
}

export function pageFocus(): FocusSource {
  return {
    hasFocus: () => typeof document !== "undefined" && document.hasFocus(),
    onFocus(listener) {
      if (typeof window === "undefined") return () => undefined;
      window.addEventListener("focus", listener);
      return () => window.removeEventListener("focus", listener);
    },
  };
}

// ---- records ------------------------------------------------------------------------

function parseObject(text: string | null): Record<string, unknown> | null {
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

export function readActiveChart(text: string | null): ActiveChartRecord | null {
  const o = parseObject(text);
  if (!o) return null;
  const { windowId, symbol, timeframe } = o;
  if (typeof windowId !== "string" || typeof symbol !== "string" || symbol === "" || !isTimeframe(timeframe)) return null;
  return { windowId, symbol, timeframe };
}

function readLinkedOrder(value: unknown): LinkedOrder | null | undefined {
  if (value === null) return null;
  if (typeof value !== "object" || Array.isArray(value)) return undefined;
  const o = value as Record<string, unknown>;
  const { symbol, side, action, entry, sl, tp, volume } = o;
  if (typeof symbol !== "string" || !(ORDER_SIDES as readonly unknown[]).includes(side) || typeof action !== "string") {
    return undefined;
  }
  if (!finite(entry) || !finite(sl) || !finite(tp) || !finite(volume)) return undefined;
  if (action !== "MARKET" && action !== "LIMIT" && action !== "STOP") return undefined;
  return { symbol, side: side as OrderSide, action, entry, sl, tp, volume };
}

export function readStagedRecord(text: string | null): StagedOrderRecord | null {
  const o = parseObject(text);
  if (!o) return null;
  const { target, from } = o;
  if (typeof target !== "string" || typeof from !== "string") return null;
  const order = readLinkedOrder(o["order"]);
  if (order === undefined) return null;
  return { target, from, order };
}

export function readDraftRecord(text: string | null): DraftRecord | null {
  const o = parseObject(text);
  if (!o) return null;
  const { from, draft } = o;
  if (typeof from !== "string" || typeof draft !== "object" || draft === null || Array.isArray(draft)) return null;
  return { from, timeframe: o["timeframe"], draft: draft as Record<string, unknown> };
}

export function sameOrder(a: LinkedOrder | null, b: LinkedOrder | null): boolean {
  if (a === null || b === null) return a === b;
  return (
    a.symbol === b.symbol &&
    a.side === b.side &&
    a.action === b.action &&
    a.entry === b.entry &&
    a.sl === b.sl &&
    a.tp === b.tp &&
    a.volume === b.volume
  );
}

function linkedOrder(order: StagedOrder | null): LinkedOrder | null {
  if (order === null) return null;
  const { symbol, side, action, entry, sl, tp, volume } = order;
  return { symbol, side, action, entry, sl, tp, volume };
}

/** Every record carries a fresh nonce, so writing the same content again still notifies. */
function publish(channel: LinkChannel, key: string, record: object): void {
  channel.write(key, JSON.stringify({ ...record, nonce: Math.random() }));
}

/** A draft as the ticket window takes it: only the shape the store's draft has. */
function readDraft(draft: Record<string, unknown>): OrderDraft | null {
  const { symbol, action, side, entryPrice, sl, tp, sourceDrawingId, nonce, stage } = draft;
  if (typeof symbol !== "string") return null;
  if (action !== "MARKET" && action !== "LIMIT" && action !== "STOP") return null;
  if (side !== "BUY" && side !== "SELL") return null;
  if (!finite(entryPrice) || !finite(sl) || !finite(tp)) return null;
  return {
    symbol,
    action,
    side,
    entryPrice,
    sl,
    tp,
    sourceDrawingId: typeof sourceDrawingId === "string" ? sourceDrawingId : "",
    nonce: finite(nonce) ? nonce : Date.now() + Math.random(),
    ...(stage === true ? { stage: true } : {}),
  };
}

// ---- chart side ---------------------------------------------------------------------------

/** The link of a main or chart window with id `windowId`; returns the operation that ends it. */
export function startChartSideLink(
  store: CoreStore,
  windowId: string,
  channel: LinkChannel = pageLinkChannel(),
  focus: FocusSource = pageFocus(),
): () => void {
  let applying = false;

  const publishActive = () => {
    const { activeSymbol, timeframe } = store.getState();
    publish(channel, ACTIVE_CHART_KEY, { windowId, symbol: activeSymbol, timeframe });
  };
  const lastPublishedIsMine = () => readActiveChart(channel.read(ACTIVE_CHART_KEY))?.windowId === windowId;

  publishActive();
  const undo: (() => void)[] = [
    focus.onFocus(publishActive),
    store.subscribe(
      (s) => [s.activeSymbol, s.timeframe] as const,
      () => {
        if (focus.hasFocus() || lastPublishedIsMine()) publishActive();
      },
      { equalityFn: (a, b) => a[0] === b[0] && a[1] === b[1] },
    ),
    store.subscribe(
      (s) => s.orderDraft,
      (draft) => {
        if (draft !== null) publish(channel, LINKED_DRAFT_KEY, { from: windowId, timeframe: store.getState().timeframe, draft });
      },
    ),
    store.subscribe(
      (s) => s.stagedOrder,
      (next, previous) => {
        if (applying || previous?.remote !== true) return;
        publish(channel, LINKED_STAGED_KEY, {
          target: windowId,
          from: windowId,
          order: next?.remote === true ? linkedOrder(next) : null,
        });
      },
    ),
    channel.subscribe((key, value) => {
      if (key !== LINKED_STAGED_KEY) return;
      const record = readStagedRecord(value);
      if (record?.from !== FROM_TICKET) return;
      const current = store.getState().stagedOrder;
      applying = true;
      try {
        if (record.target === windowId && record.order !== null) {
          if (current?.remote !== true || !sameOrder(linkedOrder(current), record.order)) {
            store.getState().stageOrder({ ...record.order, remote: true });
          }
        } else if (current?.remote === true) {
          store.getState().clearStagedOrder();
        }
      } finally {
        applying = false;
      }
    }),
  ];
  return () => {
    for (const u of undo.reverse()) u();
  };
}

// ---- ticket side ------------------------------------------------------------------------------

export interface TicketLink {
  /** The chart the ticket trades for, or null before any chart was focused. */
  linked(): ActiveChartRecord | null;
  onLinked(listener: (chart: ActiveChartRecord | null) => void): () => void;
  stop(): void;
}

export function startTicketSideLink(store: CoreStore, channel: LinkChannel = pageLinkChannel()): TicketLink {
  let linked: ActiveChartRecord | null = null;
  let applying = false;
  const listeners = new Set<(chart: ActiveChartRecord | null) => void>();

  const withLink = (fn: () => void) => {
    applying = true;
    try {
      fn();
    } finally {
      applying = false;
    }
  };

  const link = (chart: ActiveChartRecord) => {
    if (linked !== null && chart.windowId !== linked.windowId && store.getState().stagedOrder !== null) {
      publish(channel, LINKED_STAGED_KEY, { target: linked.windowId, from: FROM_TICKET, order: null });
      withLink(() => store.getState().clearStagedOrder());
    }
    linked = chart;
    for (const l of listeners) l(chart);
    withLink(() => store.getState().setInstrument(chart.symbol, chart.timeframe));
  };

  const first = readActiveChart(channel.read(ACTIVE_CHART_KEY));
  if (first) link(first);

  const undo: (() => void)[] = [
    channel.subscribe((key, value) => {
      if (key === ACTIVE_CHART_KEY) {
        const chart = readActiveChart(value);
        if (chart) link(chart);
        return;
      }
      if (linked === null) return;
      if (key === LINKED_DRAFT_KEY) {
        const record = readDraftRecord(value);
        if (record?.from !== linked.windowId) return;
        const draft = readDraft(record.draft);
        if (!draft) return;
        const timeframe = isTimeframe(record.timeframe) ? record.timeframe : store.getState().timeframe;
        withLink(() => {
          store.getState().setInstrument(draft.symbol, timeframe);
          store.setState({ orderDraft: draft });
        });
        return;
      }
      if (key === LINKED_STAGED_KEY) {
        const record = readStagedRecord(value);
        if (!record || record.from === FROM_TICKET || record.from !== linked.windowId) return;
        const current = linkedOrder(store.getState().stagedOrder);
        if (sameOrder(current, record.order)) return;
        withLink(() => {
          if (record.order === null) store.getState().clearStagedOrder();
          else store.getState().stageOrder(record.order);
        });
      }
    }),
    store.subscribe(
      (s) => s.stagedOrder,
      (next) => {
        if (applying || linked === null) return;
        publish(channel, LINKED_STAGED_KEY, { target: linked.windowId, from: FROM_TICKET, order: linkedOrder(next) });
      },
    ),
  ];

  return {
    linked: () => linked,
    onLinked(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    stop() {
      for (const u of undo.reverse()) u();
      listeners.clear();
    },
  };
}
