// The chart settings in the terminal store: every change is written at once, and a change
// made in another window is read again here.

import type { FeatureContext } from "../../terminal/storeState";
import {
  CHART_SETTINGS_KEY,
  defaultChartSettings,
  loadChartSettings,
  mergeChartAppearance,
  mergeChartSettings,
  saveChartSettings,
  withAppearancePreset,
  type AppearancePreset,
  type ChartAppearance,
  type ChartSettings,
} from "./chartSettings";

export interface ChartSettingsData {
  chartSettings: ChartSettings;
}

export interface ChartSettingsActions {
  updateChartSettings(patch: Partial<ChartSettings>): void;
  updateChartAppearance(patch: Partial<ChartAppearance>): void;
  applyAppearancePreset(preset: AppearancePreset): void;
  resetChartSettings(): void;
}

export function initialChartSettingsData(): ChartSettingsData {
  return { chartSettings: loadChartSettings() };
}

export function chartSettingsSlice(ctx: FeatureContext): { actions: ChartSettingsActions; follow: () => () => void } {
  const save = (chartSettings: ChartSettings) => {
    ctx.set({ chartSettings });
    saveChartSettings(chartSettings);
  };
  const actions: ChartSettingsActions = {
    updateChartSettings: (patch) => save(mergeChartSettings(ctx.get().chartSettings, patch)),
    updateChartAppearance: (patch) => save(mergeChartAppearance(ctx.get().chartSettings, patch)),
    applyAppearancePreset: (preset) => save(withAppearancePreset(ctx.get().chartSettings, preset)),
    resetChartSettings: () => save(defaultChartSettings()),
  };
  const follow = () => {
    if (typeof window === "undefined") return () => undefined;
    const onStorage = (e: StorageEvent) => {
      if (e.key === CHART_SETTINGS_KEY) ctx.set({ chartSettings: loadChartSettings() });
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  };
  return { actions, follow };
}
