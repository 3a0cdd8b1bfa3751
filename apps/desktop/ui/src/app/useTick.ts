import { useCallback, useEffect, useRef, useSyncExternalStore } from "react";
import type { TickMessage } from "../terminal/protocol";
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
 * element is not touched when the text it shows stays the same.
 */
export function useTickText<E extends HTMLElement>(symbol: string, text: (tick: TickMessage | undefined) => string) {
  const store = useTerminalStore();
  const ref = useRef<E>(null);
  const textRef = useRef(text);
  useEffect(() => {
    textRef.current = text;
    const el = ref.current;
    if (el) writeQuoteText(el, text(store.getState().lastTick(symbol)));
  });
  useEffect(() => {
    const el = ref.current;
    if (el) writeQuoteText(el, textRef.current(store.getState().lastTick(symbol)));
    return store.getState().subscribeQuoteFrames(symbol, (tick) => {
      if (ref.current) writeQuoteText(ref.current, textRef.current(tick));
    });
  }, [store, symbol]);
  return ref;
}
