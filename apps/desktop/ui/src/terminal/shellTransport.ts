// The bridge's transport inside the desktop program: the bridge's messages come as the shell's
// "mt5:event", each read strictly, and commands go out through `send_bridge_command`.

import { asError, type ShellPageInterface } from "../shell/shell";
import { IPC_COMMANDS, SHELL_EVENTS } from "../shell/sharedConstants";
import { readBridgePayload, type FrontendToBridgeCommand } from "./protocol";
import { ListenerSet, type BridgeTransport, type ConnectionState, type ConnectionStateListener, type MessageListener } from "./transport";

export const BRIDGE_EVENT = SHELL_EVENTS.bridge;
export const SEND_BRIDGE_COMMAND = IPC_COMMANDS.sendBridgeCommand;
export const SHELL_TRANSPORT_KIND = "desktop";

/** The transport over the shell: "mt5:event" in, `send_bridge_command` out. */
export class ShellTransport implements BridgeTransport {
  readonly kind = SHELL_TRANSPORT_KIND;
  private state: ConnectionState = "disconnected";
  private readonly messages = new ListenerSet<Parameters<MessageListener>[0]>();
  private readonly states = new ListenerSet<ConnectionState>();
  private unlisten: (() => void) | null = null;
  // A connect still waiting for the shell's listen counts as listening, so that a
  // second connect in that window registers nothing.
  private listening: Promise<void> | null = null;

  constructor(private readonly shell: ShellPageInterface) {}

  private setState(next: ConnectionState): void {
    this.state = next;
    this.states.emit(next);
  }

  private handlePayload = (payload: unknown): void => {
    const result = readBridgePayload(payload);
    if (result.ok) {
      this.messages.emit(result.message);
    } else if (!result.ignored) {
      console.warn(`Dropped a bridge message: ${result.error}`);
    }
  };

  connect(): Promise<void> {
    if (this.listening) return this.listening;
    this.setState("connecting");
    this.listening = this.shell.listen(BRIDGE_EVENT, this.handlePayload).then(
      (unlisten) => {
        // A disconnect that came while listen was pending wins.
        if (this.listening === null) {
          unlisten();
          return;
        }
        this.unlisten = unlisten;
        this.setState("connected");
      },
      (e: unknown) => {
        this.listening = null;
        this.setState("disconnected");
        throw asError(e);
      },
    );
    return this.listening;
  }

  disconnect(): Promise<void> {
    const unlisten = this.unlisten;
    this.unlisten = null;
    this.listening = null;
    if (unlisten) unlisten();
    this.setState("disconnected");
    return Promise.resolve();
  }

  async send(command: FrontendToBridgeCommand): Promise<void> {
    try {
      await this.shell.invoke(SEND_BRIDGE_COMMAND, { command });
    } catch (e) {
      throw asError(e);
    }
  }

  subscribe(listener: MessageListener): () => void {
    return this.messages.add(listener);
  }

  onConnectionState(listener: ConnectionStateListener): () => void {
    const remove = this.states.add(listener);
    listener(this.state);
    return remove;
  }
}
