// Crosshair: selects, moves and reshapes drawings; makes none.
import { line } from "./shared/icon";
import { pointerTool } from "./types";

export const crosshair = pointerTool({ kind: "pointer", id: "CROSSHAIR", label: "Crosshair & Select (Esc)", letter: "C", icon: line("M14 5v18M5 14h18") });
