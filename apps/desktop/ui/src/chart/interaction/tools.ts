// The chart's tools in toolbar order: what each button says, its shortcut key and the name
// its settings dialog carries, read from the tools' own records.
import { TOOLS, type ChartTool } from "../tools/registry";

export type { ChartTool } from "../tools/registry";

export interface ToolInfo {
  id: ChartTool;
  label: string;
  /** Physical key code of the Alt shortcut, so it works on any keyboard layout. */
  code: string;
  /** The name in dialog titles; null for tools that make no drawing. */
  name: string | null;
}

export const TOOL_CATALOGUE: readonly ToolInfo[] = TOOLS.map((t) => ({ id: t.id, label: t.label, code: `Key${t.letter}`, name: t.kind === "drawing" ? t.name : null }));

export function toolInfo(id: string): ToolInfo | undefined {
  return TOOL_CATALOGUE.find((t) => t.id === id);
}

/** The tool whose Alt shortcut is this physical key. */
export function toolForCode(code: string): ToolInfo | undefined {
  return TOOL_CATALOGUE.find((t) => t.code === code);
}

/** The dialog name of a drawing's tool; the id itself for a tool this program does not make. */
export function toolName(id: string): string {
  return toolInfo(id)?.name ?? id;
}

export function isApplePlatform(nav: { platform?: string; userAgent?: string } | null = typeof navigator === "undefined" ? null : navigator): boolean {
  if (nav === null) return false;
  return /Mac|iPhone|iPad/.test(nav.platform ?? "") || /Mac|iPhone|iPad/.test(nav.userAgent ?? "");
}

/** "Alt+T", or "⌥T" on Apple platforms. */
export function shortcutText(info: ToolInfo, apple = isApplePlatform()): string {
  const letter = info.code.slice(3);
  return apple ? `⌥${letter}` : `Alt+${letter}`;
}

/** The toolbar title of a tool: its label, " · " and its shortcut. */
export function toolTitle(info: ToolInfo, apple = isApplePlatform()): string {
  return `${info.label} · ${shortcutText(info, apple)}`;
}
