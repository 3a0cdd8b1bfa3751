// Short position: the target below the entry, the stop above.
import { line } from "./shared/icon";
import { positionTool } from "./shared/position";

export const shortPosition = positionTool(
  {
    id: "SHORT_POSITION",
    label: "Short Position (Execution-Linked)",
    letter: "S",
    name: "Short position",
    icon: line("M6 7h16v6H6zM6 13h16v8H6z M10 17l4 3 4-3"),
    style: { color: "#dc2626", stats: "full", fillOpacity: 0.2 },
  },
);
