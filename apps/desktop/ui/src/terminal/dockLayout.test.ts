import { beforeEach, expect, it } from "vitest";
import { DOCK_LAYOUT_KEY, clampDockHeight, readDockLayout, storeDockLayout } from "./dockLayout";

beforeEach(() => localStorage.clear());

it.each([
  [2000, 900, 592],
  [50, 900, 120],
  [300, 380, 120],
  [Number.NaN, 900, 230],
])("a dock height of %s on a %s px window is shown at %s px", (height, windowHeight, shown) => {
  expect(clampDockHeight(height, windowHeight)).toBe(shown);
});

it("reads the stored layout, falling back to the default for unreadable content", () => {
  expect(readDockLayout()).toEqual({ height: 230, collapsed: false });
  storeDockLayout({ height: 300, collapsed: true });
  expect(readDockLayout()).toEqual({ height: 300, collapsed: true });
  localStorage.setItem(DOCK_LAYOUT_KEY, "{oops");
  expect(readDockLayout()).toEqual({ height: 230, collapsed: false });
  localStorage.setItem(DOCK_LAYOUT_KEY, JSON.stringify({ height: "tall", collapsed: 1 }));
  expect(readDockLayout()).toEqual({ height: 230, collapsed: false });
});
