import type { BridgeToFrontendMessage, FrontendToBridgeCommand } from "./protocol";

export type ConnectionState = "disconnected" | "connecting" | "connected" | "error";

export type MessageListener = (message: BridgeToFrontendMessage) => void;
export type ConnectionStateListener = (state: ConnectionState) => void;

/** The interface's one connection to the bridge. */
export interface BridgeTransport {
  /** "mock" for the simulated bridge; the desktop shell's transport has its own. */
  readonly kind: string;
  connect(): Promise<void>;
  disconnect(): Promise<void>;
  /** Rejects with an Error whose message is the reason the command was refused. */
  send(command: FrontendToBridgeCommand): Promise<void>;
  subscribe(listener: MessageListener): () => void;
  onConnectionState(listener: ConnectionStateListener): () => void;
}

/** Listener sets shared by both transports: a throwing listener must not starve the others. */
export class ListenerSet<T> {
  private readonly listeners = new Set<(value: T) => void>();

  add(listener: (value: T) => void): () => void {
    // Wrap so that adding the same function twice yields two independent registrations.
    const entry = (value: T) => listener(value);
    this.listeners.add(entry);
    return () => {
      this.listeners.delete(entry);
    };
  }

  emit(value: T): void {
    for (const listener of [...this.listeners]) {
      try {
        listener(value);
      } catch (e) {
        console.error("bridge listener failed", e);
      }
    }
  }

  get size(): number {
    return this.listeners.size;
  }
}
