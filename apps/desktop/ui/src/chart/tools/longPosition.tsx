// Long position: the target above the entry, the stop below.
import { line } from "./shared/icon";
import { positionTool } from "./shared/position";

export const longPosition = positionTool(
  {
    id: "LONG_POSITION",
    label: "Long Position (Execution-Linked)",
    letter: "L",
    name: "Long position",
    icon: line("M6 7h16v8H6zM6 15h16v6H6z M10 11l4-3 4 3"),
    style: { color: "#16a34a", stats: "full", fillOpacity: 0.2 },
  },
);
