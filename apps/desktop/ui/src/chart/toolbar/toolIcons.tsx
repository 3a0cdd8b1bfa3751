// The drawing tools' icons, drawn in the current text colour on a 28 × 28 grid.
import type { ReactNode } from "react";
import type { ChartTool } from "../interaction/tools";

const line = (d: string) => <path d={d} fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" />;
const dot = (cx: number, cy: number) => <circle cx={cx} cy={cy} r="2" fill="currentColor" />;

const ICONS: Record<ChartTool, ReactNode> = {
  CROSSHAIR: line("M14 5v18M5 14h18"),
  HLINE: line("M4 14h20"),
  HRAY: (
    <>
      {dot(6, 14)}
      {line("M6 14h18")}
    </>
  ),
  VLINE: line("M14 4v20"),
  TRENDLINE: line("M5 21 23 7"),
  RAY: (
    <>
      {dot(6, 20)}
      {line("M6 20 24 8")}
    </>
  ),
  EXTENDED_LINE: line("M3 22 25 6"),
  PARALLEL_CHANNEL: line("M4 16 20 6M8 22 24 12"),
  REGRESSION: line("M4 18 24 10M4 13 24 5M4 23 24 15"),
  PATH: (
    <>
      {line("M5 20 11 9 17 17 23 7")}
      {dot(5, 20)}
      {dot(11, 9)}
      {dot(17, 17)}
      {dot(23, 7)}
    </>
  ),
  RECTANGLE: line("M6 8h16v12H6z"),
  CIRCLE: (
    <>
      <circle cx="14" cy="14" r="8" fill="none" stroke="currentColor" strokeWidth="1.6" />
      {dot(14, 14)}
      {dot(22, 14)}
    </>
  ),
  LONG_POSITION: line("M6 7h16v8H6zM6 15h16v6H6z M10 11l4-3 4 3"),
  SHORT_POSITION: line("M6 7h16v6H6zM6 13h16v8H6z M10 17l4 3 4-3"),
  FIBONACCI: line("M5 6h18M5 11h18M5 15h18M5 22h18"),
  PEN: line("M5 20c3-6 6 2 9-4s5-6 9-9"),
  MEASURE: line("M5 19 19 5l4 4L9 23zM9 15l2 2M12 12l2 2M15 9l2 2"),
  TEXT: line("M7 7h14M14 7v15"),
};

export function ToolIcon({ tool }: { tool: ChartTool }) {
  return (
    <svg width="20" height="20" viewBox="0 0 28 28" aria-hidden="true">
      {ICONS[tool]}
    </svg>
  );
}
