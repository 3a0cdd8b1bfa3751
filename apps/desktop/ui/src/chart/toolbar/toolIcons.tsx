// The toolbar's icon of a tool, from the tool's own record.
import { TOOLS, type ChartTool } from "../tools/registry";

const ICONS = new Map(TOOLS.map((t) => [t.id, t.icon]));

export function ToolIcon({ tool }: { tool: ChartTool }) {
  return (
    <svg width="20" height="20" viewBox="0 0 28 28" aria-hidden="true">
      {ICONS.get(tool)}
    </svg>
  );
}
