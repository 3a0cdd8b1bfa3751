// The window's indicator list, shared by all its chart views and by every window through
// storage: each change is written at once, another window's write reloads the list here.
import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import { writeStorage } from "../terminal/storage";
import {
  INDICATORS_KEY,
  MAX_INDICATORS,
  defaultIndicatorConfig,
  newIndicatorId,
  type IndicatorConfig,
  type IndicatorType,
} from "./model/indicators/catalog";
import { loadIndicators, normalizeIndicator } from "./model/indicators/normalize";

export interface IndicatorState {
  indicators: IndicatorConfig[];
  libraryOpen: boolean;
  settingsId: string | null;
  /** False with five indicators configured. */
  addIndicator(type: IndicatorType): boolean;
  updateIndicator(id: string, patch: Partial<IndicatorConfig>): void;
  /** Puts a kept configuration back as it is (the settings dialog's Cancel and reset). */
  restoreIndicator(config: IndicatorConfig): void;
  removeIndicator(id: string): void;
  toggleIndicatorVisible(id: string): void;
  setLibraryOpen(open: boolean): void;
  openIndicatorSettings(id: string | null): void;
}

export type IndicatorStore = StoreApi<IndicatorState>;

export function createIndicatorStore(): IndicatorStore {
  return createStore<IndicatorState>()((set, get) => {
    const write = (indicators: IndicatorConfig[]) => {
      set({ indicators });
      writeStorage(INDICATORS_KEY, JSON.stringify(indicators));
    };
    return {
      indicators: loadIndicators(),
      libraryOpen: false,
      settingsId: null,
      addIndicator(type) {
        const list = get().indicators;
        if (list.length >= MAX_INDICATORS) return false;
        write([...list, defaultIndicatorConfig(type, newIndicatorId(), list)]);
        return true;
      },
      updateIndicator(id, patch) {
        const list = get().indicators;
        const old = list.find((c) => c.id === id);
        if (old === undefined) return;
        const next = normalizeIndicator({ ...old, ...patch, id: old.id, type: old.type });
        if (next === null) return;
        write(list.map((c) => (c.id === id ? next : c)));
      },
      restoreIndicator(config) {
        const list = get().indicators;
        if (!list.some((c) => c.id === config.id)) return;
        write(list.map((c) => (c.id === config.id ? config : c)));
      },
      removeIndicator(id) {
        write(get().indicators.filter((c) => c.id !== id));
        if (get().settingsId === id) set({ settingsId: null });
      },
      toggleIndicatorVisible(id) {
        write(get().indicators.map((c) => (c.id === id ? { ...c, visible: !c.visible } : c)));
      },
      setLibraryOpen(libraryOpen) {
        set({ libraryOpen });
      },
      openIndicatorSettings(settingsId) {
        set({ settingsId, libraryOpen: false });
      },
    };
  });
}

let windowStore: IndicatorStore | null = null;

/** The window's one indicator store, following other windows' changes from the first use. */
export function indicatorStore(): IndicatorStore {
  if (windowStore === null) {
    const store = createIndicatorStore();
    windowStore = store;
    if (typeof window !== "undefined") {
      window.addEventListener("storage", (e) => {
        if (e.key === INDICATORS_KEY) store.setState({ indicators: loadIndicators() });
      });
    }
  }
  return windowStore;
}

export function useIndicators<T>(selector: (state: IndicatorState) => T): T {
  return useStore(indicatorStore(), selector);
}
