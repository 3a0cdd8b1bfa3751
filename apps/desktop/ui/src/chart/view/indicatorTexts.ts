// How the legend, the library and the settings dialog name an indicator.
import { INDICATOR_CATALOG, PRICE_SOURCES, type IndicatorConfig, type IndicatorType } from "../model/indicators/catalog";

export function catalogEntry(type: IndicatorType) {
  const entry = INDICATOR_CATALOG.find((e) => e.type === type);
  if (entry === undefined) throw new Error(`No catalogue entry for ${type}`);
  return entry;
}

/** "EMA 21", "EMA 21 (H+L)/2", "RSI 14", "Sessions". */
export function indicatorName(c: IndicatorConfig): string {
  if (c.type === "SESSIONS") return "Sessions";
  const source = c.source === "close" ? "" : ` ${PRICE_SOURCES.find((s) => s.id === c.source)?.label ?? c.source}`;
  return `${c.type} ${c.length}${source}`;
}

export function swatchColour(c: IndicatorConfig): string {
  if (c.type !== "SESSIONS") return c.color;
  return c.sessions.find((s) => s.enabled)?.color ?? "#94a3b8";
}

/** Catalogue entries whose name, short name, category or description hold the query. */
export function matchCatalog(query: string) {
  const q = query.trim().toLowerCase();
  if (q === "") return [...INDICATOR_CATALOG];
  return INDICATOR_CATALOG.filter((e) => [e.name, e.shortName, e.category, e.description].some((t) => t.toLowerCase().includes(q)));
}
