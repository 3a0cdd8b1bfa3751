// The journal's change signal between the windows (and within one: every call has a channel
// of its own, so the sending window's own journal view hears it too).

const CHANNEL = "varnello-journal";
const CHANGED = "changed";

function openChannel(): BroadcastChannel | null {
  if (typeof BroadcastChannel === "undefined") return null;
  try {
    return new BroadcastChannel(CHANNEL);
  } catch {
    return null;
  }
}

/** Tells every journal view that screenshots or entries changed. */
export function notifyJournalChanged(): void {
  const channel = openChannel();
  if (channel === null) return;
  try {
    channel.postMessage(CHANGED);
  } catch {
    // Nothing to tell anyone when the channel cannot carry it.
  } finally {
    channel.close();
  }
}

/** Calls `onChange` on every change signal; answers the function that stops listening. */
export function onJournalChanged(onChange: () => void): () => void {
  const channel = openChannel();
  if (channel === null) return () => undefined;
  channel.onmessage = (event: MessageEvent) => {
    if (event.data === CHANGED) onChange();
  };
  return () => channel.close();
}
