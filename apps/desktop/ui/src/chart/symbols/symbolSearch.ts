// The broker's instruments sorted into markets, and the ranked search of the symbol picker.
import type { SymbolListItem } from "../../terminal/protocol";

export const MARKET_GROUPS = ["Forex", "Metals", "Indices", "Crypto", "Energies", "Commodities", "Stocks", "Other"] as const;
export type MarketGroup = (typeof MARKET_GROUPS)[number];
export const MARKET_WATCH = "Market Watch";
export type SymbolTab = MarketGroup | typeof MARKET_WATCH;
export const SEARCH_LIMIT = 200;

const PATH_PATTERNS: readonly [MarketGroup, RegExp][] = [
  ["Crypto", /crypto|coin|digital/],
  ["Metals", /metal|gold|silver|bullion|precious/],
  ["Energies", /energ|\boil\b|crude|\bgas\b/],
  ["Commodities", /commodit|agri|soft|grain/],
  ["Indices", /indic|index|indexes|\bcash\b/],
  ["Stocks", /stock|share|equit|nasdaq|nyse|\bus\b.*stock|\betfs?\b/],
  ["Forex", /forex|\bfx\b|currenc|major|minor|exotic|cross/],
];

const NAME_PREFIXES: readonly [MarketGroup, readonly string[]][] = [
  ["Metals", ["XAU", "XAG", "XPT", "XPD", "GOLD", "SILVER", "PLATINUM", "PALLADIUM", "COPPER", "XCU"]],
  [
    "Crypto",
    "BTC ETH LTC XRP BCH ADA DOT SOL DOGE BNB LINK XLM UNI AVAX MATIC POL TRX SHIB TON ATOM ETC XMR XTZ EOS FIL AAVE ALGO NEAR APT ARB OP SUI PEPE BAT COMP DASH ZEC MANA SAND AXS CRV SNX YFI 1INCH BTG USDT USDC".split(" "),
  ],
  ["Energies", "USOIL UKOIL WTI BRENT XTI XBR XNG NGAS NATGAS CL GASOIL HEATOIL OIL".split(" ")],
  [
    "Indices",
    "US30 US500 USTEC US100 NAS100 NDX SPX SP500 US2000 DJ30 DE30 DE40 GER30 GER40 UK100 FTSE FR40 FRA40 JP225 JPN225 NIKKEI HK50 HSI AUS200 ASX200 STOXX50 EU50 ESTX50 ES35 SPA35 IT40 CN50 CHINA50 IN50 NIFTY SG30 NL25 CH20 SWI20 USDX DXY VIX".split(" "),
  ],
  ["Commodities", "COCOA COFFEE CORN COTTON SOYBEAN SUGAR WHEAT OJ CATTLE HOGS".split(" ")],
];

const CURRENCIES = new Set(
  "USD EUR GBP JPY CHF AUD NZD CAD SEK NOK DKK PLN HUF CZK TRY ZAR MXN SGD HKD CNH CNY RUB INR THB ILS KRW BRL CLP IDR MYR PHP TWD AED SAR KWD QAR BHD KES NGN ARS COP PEN VND PKR BDT".split(" "),
);

// Whole words; "co." "n.v." and "s.a." end in a dot, so the boundary is checked by hand.
const COMPANY_WORDS = /(^|[^a-z0-9])(inc|corp|corporation|ltd|limited|plc|holding|holdings|group|company|co\.|n\.v\.|s\.a\.|ag|se|adr)(?=$|[^a-z0-9])/i;

/** The name without its trailing lower-case letters (a broker's suffix), upper-cased, A to Z and 0 to 9 only. */
function baseName(name: string): string {
  return name
    .replace(/[a-z]+$/, "")
    .toUpperCase()
    .replace(/[^A-Z0-9]/g, "");
}

export function marketGroupOf(entry: Pick<SymbolListItem, "name" | "description" | "path">): MarketGroup {
  const parts = entry.path.split(/[\\/]/);
  const folders = parts.slice(0, -1).join(" ").toLowerCase();
  if (folders !== "") for (const [group, pattern] of PATH_PATTERNS) if (pattern.test(folders)) return group;
  const base = baseName(entry.name);
  for (const [group, prefixes] of NAME_PREFIXES) if (prefixes.some((p) => base.startsWith(p))) return group;
  if (base.length === 6 && CURRENCIES.has(base.slice(0, 3)) && CURRENCIES.has(base.slice(3))) return "Forex";
  if (COMPANY_WORDS.test(entry.description)) return "Stocks";
  return "Other";
}

/** The tabs of a catalogue: Market Watch first when any entry is in it, then its groups in display order. */
export function marketGroupsOf(catalog: readonly SymbolListItem[]): SymbolTab[] {
  const present = new Set(catalog.map(marketGroupOf));
  const tabs: SymbolTab[] = catalog.some((e) => e.visible) ? [MARKET_WATCH] : [];
  for (const g of MARKET_GROUPS) if (present.has(g)) tabs.push(g);
  return tabs;
}

const compact = (s: string) => s.replace(/[^A-Z0-9]/g, "");

function rank(entry: SymbolListItem, q: string, cq: string): number | null {
  const name = entry.name.toUpperCase();
  const cn = compact(name);
  if (name === q || (cq !== "" && cn === cq)) return 0;
  if (name.startsWith(q) || (cq !== "" && cn.startsWith(cq))) return 1;
  if (name.includes(q) || (cq !== "" && cn.includes(cq))) return 2;
  if (entry.description.toUpperCase().includes(q)) return 3;
  if (entry.path.toUpperCase().includes(q)) return 4;
  return null;
}

/** The entries of the tab matching the query, best first, at most `limit`. */
export function searchSymbols(catalog: readonly SymbolListItem[], query: string, group: SymbolTab | null, limit = SEARCH_LIMIT): SymbolListItem[] {
  const q = query.trim().toUpperCase();
  const cq = compact(q);
  const scored: { entry: SymbolListItem; score: number }[] = [];
  for (const entry of catalog) {
    if (group === MARKET_WATCH ? !entry.visible : group !== null && marketGroupOf(entry) !== group) continue;
    const outside = entry.visible ? 0 : 1;
    if (q === "") {
      scored.push({ entry, score: outside });
      continue;
    }
    const r = rank(entry, q, cq);
    if (r !== null) scored.push({ entry, score: r * 2 + outside });
  }
  scored.sort((a, b) => a.score - b.score || a.entry.name.localeCompare(b.entry.name));
  return scored.slice(0, limit).map((s) => s.entry);
}
