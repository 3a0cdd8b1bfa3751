import { useCallback, useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import { calmed } from "../calm";
import type { TickMessage } from "../protocol";
import { useTerminalStore } from "./storeContext";

/** The last quote of a symbol; re-renders on new quotes of that symbol only, at most once a frame. */
export function useTick(symbol: string): TickMessage | undefined {
  const store = useTerminalStore();
  const subscribe = useCallback(
    (onChange: () => void) => store.getState().subscribeQuoteFrames(symbol, () => onChange()),
    [store, symbol],
  );
  const snapshot = useCallback(() => store.getState().lastTick(symbol), [store, symbol]);
  return useSyncExternalStore(subscribe, snapshot, snapshot);
}

/** `useTick` for a price read beside other figures (see ../calm): re-renders at the calm beat. */
export function useCalmTick(symbol: string): TickMessage | undefined {
  const store = useTerminalStore();
  const subscribe = useMemo(
    () => calmed((onChange) => store.getState().subscribeQuoteFrames(symbol, () => onChange())),
    [store, symbol],
  );
  const snapshot = useCallback(() => store.getState().lastTick(symbol), [store, symbol]);
  return useSyncExternalStore(subscribe, snapshot, snapshot);
}

/**
 * Writes a quote into an element by changing its one text node in place. Replacing the node
 * (as `textContent` does) loses clicks in WebKitGTK: it drops a click whose pressed node left
 * the document before the button was released, and a price ticks many times within one press.
 */
export function writeQuoteText(el: HTMLElement, text: string): void {
  const node = el.firstChild;
  if (node !== null && node.nodeType === Node.TEXT_NODE && node.nextSibling === null) {
    if (node.nodeValue !== text) node.nodeValue = text;
  } else {
    el.textContent = text;
  }
}

/**
 * A quote written straight into an element: prices that tick many times a second are
 * updated without re-rendering the component around them, at most once a frame, and the
 * element is not touched when the text it shows stays the same. A re-render of the component
 * (new digits, say) writes the quote already shown in its new form; newer quotes wait for the frame.
 */
export function useTickText<E extends HTMLElement>(symbol: string, text: (tick: TickMessage | undefined) => string) {
  const store = useTerminalStore();
  const ref = useRef<E>(null);
  const textRef = useRef(text);
  // The quote the element shows; null until the subscription below has written one.
  const shown = useRef<{ tick: TickMessage | undefined } | null>(null);
  useEffect(() => {
    textRef.current = text;
    const el = ref.current;
    if (el && shown.current) writeQuoteText(el, text(shown.current.tick));
  });
  useEffect(() => {
    const show = (tick: TickMessage | undefined) => {
      shown.current = { tick };
      if (ref.current) writeQuoteText(ref.current, textRef.current(tick));
    };
    show(store.getState().lastTick(symbol));
    return store.getState().subscribeQuoteFrames(symbol, show);
  }, [store, symbol]);
  return ref;
}
