// The chart's part of the terminal store: the drawings with their history, the chart settings
// and the drawing tool. Its data and actions join the store's type here, and the app creates
// every window's store with this part (app/store.ts).

import type { StoreFeature } from "../terminal/storeState";
import { initialToolData, toolSlice, type ToolActions, type ToolData } from "./interaction/toolSlice";
import { chartSettingsSlice, initialChartSettingsData, type ChartSettingsActions, type ChartSettingsData } from "./model/chartSettingsSlice";
import { drawingsSlice, initialDrawingsData, type DrawingsActions, type DrawingsData } from "./model/drawingsSlice";

declare module "../terminal/storeState" {
  interface FeatureData extends DrawingsData, ChartSettingsData, ToolData {}
  interface FeatureActions extends DrawingsActions, ChartSettingsActions, ToolActions {}
}

export type ChartState = DrawingsData & ChartSettingsData & ToolData & DrawingsActions & ChartSettingsActions & ToolActions;

export const chartStore: StoreFeature<ChartState> = (ctx) => {
  const drawings = drawingsSlice(ctx);
  const chartSettings = chartSettingsSlice(ctx);
  return {
    state: {
      ...initialDrawingsData(),
      ...initialChartSettingsData(),
      ...initialToolData(),
      ...drawings.actions,
      ...chartSettings.actions,
      ...toolSlice(ctx),
    },
    follow() {
      const undo = [drawings.follow(), chartSettings.follow()];
      return () => {
        for (const u of undo) u();
      };
    },
    // A selected drawing belongs to the symbol it was drawn on.
    symbolReset: { selectedDrawingId: null },
  };
};
