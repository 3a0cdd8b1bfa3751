// The pace of what moves with the market but is read rather than acted on at the moment: the
// chart's live bar, the account's figures, the positions' profits. Without a GPU, WebKit repaints
// one full-width band from the highest to the lowest thing a frame changed, so these, drawn at
// every quote, made nearly every frame repaint the whole window. Drawn together on one beat
// instead, they share one frame every CALM_MS, and the frames between change only the ticket's
// prices, which stay at the display's rate.

/** Five times a second: faster than a changing figure can be read. */
export const CALM_MS = 200;

const waiting = new Set<() => void>();
let timer: ReturnType<typeof setTimeout> | null = null;

function now(): number {
  return typeof performance === "object" ? performance.now() : Date.now();
}

function beat(): void {
  timer = null;
  const runs = [...waiting];
  waiting.clear();
  for (const run of runs) {
    try {
      run();
    } catch (e) {
      console.error("calm beat failed", e);
    }
  }
}

/**
 * Runs `run` once, at the next beat: every caller waiting shares the same task, so what they change
 * is painted in one frame. Returns a cancel.
 */
export function onCalmBeat(run: () => void): () => void {
  const entry = () => run();
  waiting.add(entry);
  if (timer === null) {
    const t = now();
    timer = setTimeout(beat, Math.ceil((t + 1) / CALM_MS) * CALM_MS - t);
  }
  return () => {
    waiting.delete(entry);
  };
}

/**
 * A subscription whose listener hears a change at the next beat instead of at once: the changes
 * in between make one call.
 */
export function calmed(subscribe: (onChange: () => void) => () => void): (onChange: () => void) => () => void {
  return (onChange) => {
    let cancel: (() => void) | null = null;
    const unsubscribe = subscribe(() => {
      cancel ??= onCalmBeat(() => {
        cancel = null;
        onChange();
      });
    });
    return () => {
      unsubscribe();
      cancel?.();
    };
  };
}
