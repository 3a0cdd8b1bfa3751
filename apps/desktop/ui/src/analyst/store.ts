// The analyst's two stores of a window: the panel (model and setup remembered across restarts,
// open and folded for this run only) and the analysis, of which at most one runs at a time.

import { createStore, type StoreApi } from "zustand/vanilla";
import { loadHistory } from "../replay";
import { readStorage, writeStorage } from "../terminal/storage";
import type { CoreStore } from "../terminal/storeState";
import { compareVersions } from "../terminal/version";
import { isAbort } from "./aiError";
import { findModel } from "./catalogue";
import { loadAiKey } from "./keys";
import { runMarketScan } from "./scan/marketScan";
import { runAnalysis, type AnalysisResult, type AnalysisServices, type AnalysisStage } from "./pipeline";
import { runAnalysisRequest } from "./providers";
import { isSetupChoice, type SetupChoice } from "./setupChoices";

export const ANALYST_KEY = "varnello:ai-analyst:v1";
/** The Expert Advisor pages history from this version on. */
const PAGING_VERSION = "0.5.0";

export interface PanelState {
  modelId: string | null;
  setup: SetupChoice;
  open: boolean;
  collapsed: boolean;
  setOpen(open: boolean): void;
  setCollapsed(collapsed: boolean): void;
  setModel(id: string): void;
  setSetup(kind: SetupChoice): void;
}

function readPanel(): { modelId: string | null; setup: SetupChoice } {
  try {
    const parsed: unknown = JSON.parse(readStorage(ANALYST_KEY) ?? "null");
    const record = typeof parsed === "object" && parsed !== null ? (parsed as Record<string, unknown>) : {};
    const modelId = findModel(typeof record["modelId"] === "string" ? record["modelId"] : null)?.id ?? null;
    return { modelId, setup: isSetupChoice(record["setup"]) ? record["setup"] : "AUTO" };
  } catch {
    return { modelId: null, setup: "AUTO" };
  }
}

export function createPanelStore(): StoreApi<PanelState> {
  const store = createStore<PanelState>()((set, get) => {
    const persist = () => writeStorage(ANALYST_KEY, JSON.stringify({ modelId: get().modelId, setup: get().setup }));
    return {
      ...readPanel(),
      open: false,
      collapsed: false,
      setOpen: (open) => set(open ? { open, collapsed: false } : { open }),
      setCollapsed: (collapsed) => set({ collapsed }),
      setModel: (id) => {
        if (findModel(id) === undefined) return;
        set({ modelId: id });
        persist();
      },
      setSetup: (kind) => {
        set({ setup: kind });
        persist();
      },
    };
  });
  return store;
}

export type AnalysisStatus = "idle" | "running" | "done" | "error";

export interface AnalysisState {
  status: AnalysisStatus;
  stage: AnalysisStage | null;
  result: AnalysisResult | null;
  error: string | null;
  start(): Promise<void>;
  cancel(): void;
  reset(): void;
}

export const NO_MODEL = "Choose an AI model first.";
export const NO_KEY = "Connect your API key first.";
export const NO_BRIDGE = "Connect to MetaTrader 5 first: the analysis needs the chart history.";

export function createAnalysisStore(terminal: CoreStore, panel: StoreApi<PanelState>, services: AnalysisServices): StoreApi<AnalysisState> {
  let current: AbortController | null = null;
  return createStore<AnalysisState>()((set, get) => ({
    status: "idle",
    stage: null,
    result: null,
    error: null,
    async start() {
      current?.abort();
      const controller = new AbortController();
      current = controller;
      const isCurrent = () => current === controller;
      set({ status: "running", stage: null, error: null });
      try {
        const model = findModel(panel.getState().modelId);
        if (model === undefined) throw new Error(NO_MODEL);
        const apiKey = await loadAiKey(model.provider);
        if (apiKey === null) throw new Error(NO_KEY);
        const t = terminal.getState();
        // The transport being up is not enough: the history comes from MetaTrader 5 itself.
        if (t.transport === null || t.connectionState !== "connected" || !t.bridgeStatus.mt5Connected) throw new Error(NO_BRIDGE);
        const symbol = t.activeSymbol;
        const tick = t.lastTick(symbol);
        const version = t.bridgeStatus.eaVersion;
        const result = await runAnalysis(
          {
            transport: t.transport,
            symbol,
            digits: t.symbolInfos[symbol]?.digits ?? 5,
            spread: tick === undefined ? 0 : Math.max(0, tick.ask - tick.bid),
            serverOffsetSec: t.brokerOffsetSec,
            paging: version === null || compareVersions(version, PAGING_VERSION) >= 0,
            chartTimeframe: t.timeframe,
            setup: panel.getState().setup,
            model,
            apiKey,
            signal: controller.signal,
            onStage: (stage) => {
              if (isCurrent()) set({ stage });
            },
          },
          services,
        );
        if (isCurrent()) set({ status: "done", result, stage: null });
      } catch (e) {
        if (!isAbort(e) && isCurrent()) set({ status: "error", error: e instanceof Error ? e.message : String(e), stage: null });
      } finally {
        if (isCurrent()) current = null;
      }
    },
    cancel() {
      current?.abort();
      current = null;
      set({ status: get().result !== null ? "done" : "idle", stage: null });
    },
    reset() {
      current?.abort();
      current = null;
      set({ status: "idle", stage: null, result: null, error: null });
    },
  }));
}

// ---- the window's stores --------------------------------------------------------------------------

const defaultServices: AnalysisServices = {
  loadHistory,
  scan: runMarketScan,
  ask: runAnalysisRequest,
  now: () => Date.now(),
};

let windowPanel: StoreApi<PanelState> | null = null;
const analyses = new WeakMap<CoreStore, StoreApi<AnalysisState>>();

export function panelStore(): StoreApi<PanelState> {
  windowPanel ??= createPanelStore();
  return windowPanel;
}

export function analysisStoreFor(terminal: CoreStore): StoreApi<AnalysisState> {
  let store = analyses.get(terminal);
  if (store === undefined) {
    store = createAnalysisStore(terminal, panelStore(), defaultServices);
    analyses.set(terminal, store);
  }
  return store;
}
