// The live event stream of the web service, as the bridge relays it. Remembers whether
// the stream is up so that a screen opened later learns it at once.

export interface CloudLiveEvent {
  event: string;
  mentorId?: string;
}

type Listener = (event: CloudLiveEvent) => void;

export class CloudLiveBus {
  private up = false;
  private readonly listeners = new Set<Listener>();

  publish(event: CloudLiveEvent): void {
    if (event.event === "up") this.up = true;
    else if (event.event === "down") this.up = false;
    for (const listener of [...this.listeners]) listener(event);
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    if (this.up) listener({ event: "up" });
    return () => {
      this.listeners.delete(listener);
    };
  }

  get isUp(): boolean {
    return this.up;
  }
}
