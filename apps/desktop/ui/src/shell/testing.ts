// Test helpers of what talks to the desktop shell: a page interface the test scripts, and the
// page left without one after each test.

import { forgetShellDecisionForTests, type ShellPageInterface } from "./shell";

/** A page interface like the shell's: listeners per event, and an invoke the test scripts. */
export class FakeShell implements ShellPageInterface {
  readonly handlers = new Map<string, Set<(payload: unknown) => void>>();
  readonly invoked: { command: string; args: unknown; headers: unknown }[] = [];
  readonly titles: string[] = [];
  listenCalls = 0;
  rejectWith: unknown = null;

  answers: unknown[] = [];

  invoke(command: string, args?: unknown, headers?: unknown): Promise<unknown> {
    this.invoked.push({ command, args, headers });
    if (this.answers.length > 0) return Promise.resolve(this.answers.shift());
    // The shell rejects with the native side's error text; a bare string is tried too.
    // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors
    return this.rejectWith === null ? Promise.resolve(null) : Promise.reject(this.rejectWith);
  }
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    this.listenCalls++;
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    set.add(handler);
    return Promise.resolve(() => set.delete(handler));
  }
  setTitle(text: string): Promise<void> {
    this.titles.push(text);
    return Promise.resolve();
  }
  fire(event: string, payload: unknown): void {
    for (const h of this.handlers.get(event) ?? []) h(payload);
  }
  listenerCount(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }
}

/** Takes the injected interface away and forgets that the page decided it. */
export function removeShell(): void {
  delete (globalThis as { varnelloShell?: unknown }).varnelloShell;
  forgetShellDecisionForTests();
}
