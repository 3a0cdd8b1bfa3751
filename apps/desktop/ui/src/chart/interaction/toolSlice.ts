// The drawing tool in use and the toolbar's switches, in the terminal store.
import type { ChartTool } from "./tools";

export interface ToolData {
  activeTool: ChartTool;
  magnetEnabled: boolean;
}

export interface ToolActions {
  /** "CROSSHAIR" keeps the selected drawing; any other tool clears it. */
  setActiveTool(tool: ChartTool): void;
  toggleMagnet(): void;
  /** Hiding also clears the selection. */
  toggleHideAllDrawings(): void;
  toggleLockAllDrawings(): void;
}

interface ToolContext {
  set(partial: Partial<ToolData & { selectedDrawingId: string | null; hideAllDrawings: boolean; lockAllDrawings: boolean }>): void;
  get(): ToolData & { hideAllDrawings: boolean; lockAllDrawings: boolean };
}

export function initialToolData(): ToolData {
  return { activeTool: "CROSSHAIR", magnetEnabled: false };
}

export function toolSlice(ctx: ToolContext): ToolActions {
  return {
    setActiveTool(tool) {
      ctx.set(tool === "CROSSHAIR" ? { activeTool: tool } : { activeTool: tool, selectedDrawingId: null });
    },
    toggleMagnet() {
      ctx.set({ magnetEnabled: !ctx.get().magnetEnabled });
    },
    toggleHideAllDrawings() {
      const hide = !ctx.get().hideAllDrawings;
      ctx.set(hide ? { hideAllDrawings: true, selectedDrawingId: null } : { hideAllDrawings: false });
    },
    toggleLockAllDrawings() {
      ctx.set({ lockAllDrawings: !ctx.get().lockAllDrawings });
    },
  };
}
