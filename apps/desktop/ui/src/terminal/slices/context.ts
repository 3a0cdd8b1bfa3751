// What the core's slices share: the store as the core sees it, and the bookkeeping kept outside
// its observable state (none of it causes a re-render).
import type { CloudFacade } from "../cloudFacade";
import type { CloudLiveBus } from "../cloudLive";
import type { InitialStopMemory } from "../initialStops";
import type { FrontendToBridgeCommand, SymbolListItem, TickMessage } from "../protocol";
import type { CoreData, CoreState } from "../storeState";

export interface SliceContext {
  set(partial: Partial<CoreData>): void;
  /** Sets a change of the chart's symbol together with what the features clear on one. */
  setWithSymbolReset(partial: Partial<CoreData>): void;
  get(): CoreState;
  readonly ticks: Map<string, TickMessage>;
  readonly tickListeners: Map<string, Set<(tick: TickMessage) => void>>;
  /** Listeners that draw a symbol's quote, once a frame; the symbols quoted since the last frame. */
  readonly frameListeners: Map<string, Set<(tick: TickMessage) => void>>;
  readonly frameDirty: Set<string>;
  frameRequested: boolean;
  /** The request-id registry, with each id's command so that its acknowledgement can be read. */
  readonly sent: Map<string, FrontendToBridgeCommand>;
  /** Per Flatten All sent, the number of pending orders it will cancel with the positions. */
  readonly ordersAtFlatten: Map<string, number>;
  readonly initialStops: InitialStopMemory;
  readonly cloudLive: CloudLiveBus;
  catalog: { id: string; items: SymbolListItem[] } | null;
  catalogTimer: ReturnType<typeof setTimeout> | null;
  historyTimer: ReturnType<typeof setTimeout> | null;
  detach: (() => void)[];
  /** This window shows a chart: it subscribes to its symbol and loads its bars. */
  chart: boolean;
  /** This window lists the broker's symbols. */
  listsCatalog: boolean;
  /** The bridge has announced its status to this window at least once. */
  statusHeard: boolean;
  /** The signed-in e-mail the account's syncs were last bound to; null while signed out. */
  cloudAccount: string | null;
  onCloudAccount: ((email: string | null, cloud: CloudFacade) => void) | null;
}
