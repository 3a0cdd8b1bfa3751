// The trading dock's height and collapsed state, kept per page in storage.

import { readStorage, writeStorage } from "./storage";

export const DOCK_LAYOUT_KEY = "varnello:dock-layout";
export const DOCK_DEFAULT_HEIGHT = 230;
export const DOCK_MIN_HEIGHT = 120;
/** Room the top bar, the banner and the chart keep above the dock. */
export const DOCK_RESERVED_HEIGHT = 308;
export const DOCK_KEY_STEP = 24;

export interface DockLayout {
  height: number;
  collapsed: boolean;
}

export function dockMaxHeight(windowHeight: number): number {
  return Math.max(DOCK_MIN_HEIGHT, windowHeight - DOCK_RESERVED_HEIGHT);
}

export function clampDockHeight(height: number, windowHeight: number): number {
  if (!Number.isFinite(height)) return DOCK_DEFAULT_HEIGHT;
  return Math.round(Math.min(dockMaxHeight(windowHeight), Math.max(DOCK_MIN_HEIGHT, height)));
}

export function readDockLayout(): DockLayout {
  const fallback = { height: DOCK_DEFAULT_HEIGHT, collapsed: false };
  const text = readStorage(DOCK_LAYOUT_KEY);
  if (text === null) return fallback;
  try {
    const o: unknown = JSON.parse(text);
    if (typeof o !== "object" || o === null) return fallback;
    const { height, collapsed } = o as Record<string, unknown>;
    return {
      height: typeof height === "number" && Number.isFinite(height) ? height : DOCK_DEFAULT_HEIGHT,
      collapsed: collapsed === true,
    };
  } catch {
    return fallback;
  }
}

export function storeDockLayout(layout: DockLayout): void {
  writeStorage(DOCK_LAYOUT_KEY, JSON.stringify(layout));
}
