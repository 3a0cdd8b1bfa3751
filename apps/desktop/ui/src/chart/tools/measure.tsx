// Measure: a drag spans the move in price, points, percent and bars; makes no drawing.
import { line } from "./shared/icon";
import { pointerTool } from "./types";

export const measure = pointerTool({
  kind: "pointer",
  id: "MEASURE",
  label: "Measure / Ruler (or Shift + Drag)",
  letter: "M",
  icon: line("M5 19 19 5l4 4L9 23zM9 15l2 2M12 12l2 2M15 9l2 2"),
});
