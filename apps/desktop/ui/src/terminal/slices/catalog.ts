// The broker's symbol list, gathered from its batches; a list that never finishes times out.
import type { SymbolListItem, SymbolsMessage } from "../protocol";
import { timedRequestId } from "../requestIds";
import type { CoreActions } from "../storeState";
import { versionAtLeast } from "../version";
import { sendData } from "./commands";
import type { SliceContext } from "./context";

export const CATALOG_TIMEOUT_MS = 15_000;
export const MIN_VERSION_CATALOG = "0.3.0";
export const CATALOG_TIMEOUT_TEXT =
  "MT5 did not send the symbol list. Check the MT5 Experts tab for BridgeEA errors, then reopen this list to retry.";

export function catalogVersionText(version: string): string {
  return `MT5 is running BridgeEA ${version}, which can't list symbols. Recompile BridgeEA.mq5 (v${MIN_VERSION_CATALOG}+) in MetaEditor and re-attach it.`;
}

function dedupeByName(items: readonly SymbolListItem[]): SymbolListItem[] {
  const seen = new Set<string>();
  const out: SymbolListItem[] = [];
  for (const item of items) {
    if (seen.has(item.name)) continue;
    seen.add(item.name);
    out.push(item);
  }
  return out;
}

export function stopCatalogTimer(ctx: SliceContext): void {
  if (ctx.catalogTimer !== null) clearTimeout(ctx.catalogTimer);
  ctx.catalogTimer = null;
}

export function applySymbols(ctx: SliceContext, msg: SymbolsMessage): void {
  const catalog = ctx.catalog;
  if (catalog === null || msg.requestId !== catalog.id) return;
  catalog.items.push(...msg.items);
  if (!msg.done) return;
  const items = dedupeByName(catalog.items);
  ctx.catalog = null;
  stopCatalogTimer(ctx);
  ctx.set({ symbolCatalog: items, symbolCatalogLoading: false, symbolCatalogAt: Date.now() });
}

export function catalogSlice(ctx: SliceContext): Pick<CoreActions, "requestSymbolCatalog"> {
  return {
    requestSymbolCatalog() {
      const state = ctx.get();
      if (!state.transport) return;
      const { mt5Connected, eaVersion } = state.bridgeStatus;
      if (mt5Connected && eaVersion !== null && !versionAtLeast(eaVersion, MIN_VERSION_CATALOG)) {
        ctx.set({ symbolCatalogError: catalogVersionText(eaVersion), symbolCatalogLoading: false });
        return;
      }
      const id = timedRequestId("symbols");
      ctx.catalog = { id, items: [] };
      ctx.set({ symbolCatalogLoading: true, symbolCatalogError: null });
      stopCatalogTimer(ctx);
      ctx.catalogTimer = setTimeout(() => {
        ctx.catalogTimer = null;
        if (ctx.catalog?.id !== id) return;
        ctx.catalog = null;
        ctx.set({ symbolCatalogLoading: false, symbolCatalogError: CATALOG_TIMEOUT_TEXT });
      }, CATALOG_TIMEOUT_MS);
      sendData(ctx, { type: "GET_SYMBOLS", requestId: id }).catch(() => {
        if (ctx.catalog?.id !== id) return;
        ctx.catalog = null;
        stopCatalogTimer(ctx);
        ctx.set({ symbolCatalogLoading: false });
      });
    },
  };
}
