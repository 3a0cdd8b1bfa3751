// The user's chart settings: one record for every chart in every window, written at once
// on each change so the other windows follow through the storage event.

import { readStorage, writeStorage } from "../../terminal/storage";
import { DEFAULT_TIME_SETTINGS } from "../../terminal/timeModel";

export const CHART_SETTINGS_KEY = "varnello:chart-settings:v1";

export const APPEARANCE_PRESET_IDS = ["dark", "midnight", "classic", "light"] as const;
export type AppearancePreset = (typeof APPEARANCE_PRESET_IDS)[number];

export interface ChartAppearance {
  /** The preset the colours came from; editing a colour leaves it as it was. */
  preset: string;
  backgroundColor: string;
  textColor: string;
  gridVisible: boolean;
  gridColor: string;
  upColor: string;
  downColor: string;
  wickUpColor: string;
  wickDownColor: string;
}

export interface ChartSettings {
  timezone: string;
  hour12: boolean;
  showSessionBreaks: boolean;
  showVolume: boolean;
  showBidAskLines: boolean;
  showCandleTimer: boolean;
  appearance: ChartAppearance;
}

function preset(
  id: AppearancePreset,
  backgroundColor: string,
  textColor: string,
  gridColor: string,
  upColor: string,
  downColor: string,
  wickUpColor: string,
  wickDownColor: string,
): ChartAppearance {
  return { preset: id, backgroundColor, textColor, gridVisible: true, gridColor, upColor, downColor, wickUpColor, wickDownColor };
}

export const APPEARANCE_PRESETS: Readonly<Record<AppearancePreset, Readonly<ChartAppearance>>> = {
  dark: preset("dark", "#0b0f17", "#94a3b8", "#161e2e", "#16a34a", "#dc2626", "#16a34a", "#dc2626"),
  midnight: preset("midnight", "#04070d", "#9ca3af", "#111827", "#0ea5e9", "#f43f5e", "#38bdf8", "#fb7185"),
  classic: preset("classic", "#131722", "#b2b5be", "#1e222d", "#089981", "#f23645", "#089981", "#f23645"),
  light: preset("light", "#ffffff", "#334155", "#e2e8f0", "#16a34a", "#dc2626", "#16a34a", "#dc2626"),
};

export function defaultChartSettings(): ChartSettings {
  return {
    ...DEFAULT_TIME_SETTINGS,
    showSessionBreaks: false,
    showVolume: false,
    showBidAskLines: true,
    showCandleTimer: true,
    appearance: { ...APPEARANCE_PRESETS.dark },
  };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * The stored settings over the defaults, key by key; the stored appearance over the default
 * one. Values are taken as stored: an unknown zone name formats as UTC where it is used.
 */
export function loadChartSettings(): ChartSettings {
  const defaults = defaultChartSettings();
  const text = readStorage(CHART_SETTINGS_KEY);
  if (text === null) return defaults;
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return defaults;
  }
  if (!isObject(stored)) return defaults;
  const appearance = isObject(stored.appearance) ? { ...defaults.appearance, ...stored.appearance } : defaults.appearance;
  return { ...defaults, ...stored, appearance };
}

export function saveChartSettings(settings: ChartSettings): void {
  writeStorage(CHART_SETTINGS_KEY, JSON.stringify(settings));
}

export function mergeChartSettings(settings: ChartSettings, patch: Partial<ChartSettings>): ChartSettings {
  return { ...settings, ...patch };
}

export function mergeChartAppearance(settings: ChartSettings, patch: Partial<ChartAppearance>): ChartSettings {
  return { ...settings, appearance: { ...settings.appearance, ...patch } };
}

export function withAppearancePreset(settings: ChartSettings, id: AppearancePreset): ChartSettings {
  return { ...settings, appearance: { ...APPEARANCE_PRESETS[id] } };
}
