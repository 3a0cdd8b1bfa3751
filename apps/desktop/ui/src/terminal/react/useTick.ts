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

/** Where a text written straight into an element comes from: its value now and its changes. */
export interface TextSource<V> {
  read(): V;
  subscribe(show: (value: V) => void): () => void;
}

/**
 * A quote written straight into an element: prices that tick many times a second are
 * updated without re-rendering the component around them, and the element is not touched
 * when the text it shows stays the same. A re-render of the component (new digits, say)
 * writes the value already shown in its new form. `source` is memoised by the caller; a new
 * one is read and followed afresh.
 */
export function useSourceText<E extends HTMLElement, V>(source: TextSource<V>, text: (value: V) => string) {
  const ref = useRef<E>(null);
  const textRef = useRef(text);
  // The value the element shows; null until the subscription below has written one.
  const shown = useRef<{ value: V } | null>(null);
  useEffect(() => {
    textRef.current = text;
    const el = ref.current;
    if (el && shown.current) writeQuoteText(el, text(shown.current.value));
  });
  useEffect(() => {
    const show = (value: V) => {
      shown.current = { value };
      if (ref.current) writeQuoteText(ref.current, textRef.current(value));
    };
    show(source.read());
    return source.subscribe(show);
  }, [source]);
  return ref;
}

/** A symbol's live quote written straight into an element, at most once a frame. */
export function useTickText<E extends HTMLElement>(symbol: string, text: (tick: TickMessage | undefined) => string) {
  const store = useTerminalStore();
  const source = useMemo<TextSource<TickMessage | undefined>>(
    () => ({ read: () => store.getState().lastTick(symbol), subscribe: (show) => store.getState().subscribeQuoteFrames(symbol, show) }),
    [store, symbol],
  );
  return useSourceText<E, TickMessage | undefined>(source, text);
}
