// Start-up: the first screen is the frame, the ticket and the positions. Everything else (the
// chart and its tools, the dialogs, the settings, the other dock tabs) is in parts of the bundle
// of their own, fetched once the window's first quote is on screen, or at once where the trader
// opens one first. A window that gets no quote fetches them after FIRST_QUOTE_WAIT_MS.
import { lazy, Suspense, useState, type ComponentType, type ReactNode } from "react";
import type { TerminalStore } from "../terminal/store";

/** How long a window without quotes (no Expert Advisor yet) waits before it fetches the rest. */
export const FIRST_QUOTE_WAIT_MS = 1500;

/** The page's performance mark of that moment (the start-up benchmark reads it). */
export const FIRST_QUOTE_MARK = "varnello:first-quote-painted";

/** The start-up's steps, marked for the start-up benchmark's breakdown, in order. */
export const START_MARKS = {
  entry: "varnello:entry-evaluated",
  windowPart: "varnello:window-part-fetched",
  rendered: "varnello:first-render-asked",
  committed: "varnello:first-render-committed",
  firstQuote: "varnello:first-quote-received",
} as const;

// Open until a page arms it: screens rendered outside a page's start-up (tests) load at once.
let firstQuote: Promise<void> = Promise.resolve();
const preloads: (() => Promise<unknown>)[] = [];

/**
 * Holds the parts made by `afterFirstQuote` until the first quote of the window's symbol has been
 * painted (its frame listener runs before that frame's rendering; a task posted there runs after
 * it), then fetches every part made by `onFirstUse` as well.
 */
export function armFirstQuote(store: TerminalStore, wait = FIRST_QUOTE_WAIT_MS): Promise<void> {
  firstQuote = new Promise<void>((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      unsubscribe();
      clearTimeout(timer);
      resolve();
    };
    const painted = () => {
      if (!done) performance.mark(FIRST_QUOTE_MARK);
      finish();
    };
    const symbol = store.getState().activeSymbol;
    const unsubscribe = store.getState().subscribeQuoteFrames(symbol, () => setTimeout(painted, 0));
    let received = false;
    const unhear = store.getState().subscribeTicks(symbol, () => {
      if (received) return;
      received = true;
      performance.mark(START_MARKS.firstQuote);
      // Not from inside the store's own call to its listeners.
      queueMicrotask(() => unhear());
    });
    const timer = setTimeout(finish, wait);
  });
  void firstQuote.then(() => {
    for (const preload of preloads) preload().catch(() => undefined);
  });
  return firstQuote;
}

type Loader<P> = () => Promise<ComponentType<P>>;

/** A part of the bundle, fetched once; its component once it has come. */
class Part<P> {
  private loading: Promise<ComponentType<P>> | null = null;
  loaded: ComponentType<P> | null = null;
  constructor(private readonly fetch: Loader<P>) {}
  load = (): Promise<ComponentType<P>> =>
    (this.loading ??= this.fetch().then((c) => {
      this.loaded = c;
      return c;
    }));
}

function deferredComponent<P extends object>(part: Part<P>, fallback: ReactNode): ComponentType<P> {
  const Lazy = lazy(async () => ({ default: await part.load() }));
  function Deferred(props: P) {
    // Chosen once per mount, so that the screen is never mounted twice: a part already fetched
    // is shown at once, without a suspended render (whose reveal React holds back a moment).
    const [Loaded] = useState(() => part.loaded);
    if (Loaded !== null) return <Loaded {...props} />;
    return (
      <Suspense fallback={fallback}>
        <Lazy {...props} />
      </Suspense>
    );
  }
  return Deferred;
}

/** A screen of the first view that can wait: fetched once the first quote is painted. */
export function afterFirstQuote<P extends object>(load: Loader<P>, fallback: ReactNode = null): ComponentType<P> {
  return deferredComponent(new Part(() => firstQuote.then(load)), fallback);
}

/** A screen the trader opens: fetched on first use, or after the first painted quote if sooner. */
export function onFirstUse<P extends object>(load: Loader<P>, fallback: ReactNode = null): ComponentType<P> {
  const part = new Part(load);
  preloads.push(part.load);
  return deferredComponent(part, fallback);
}
