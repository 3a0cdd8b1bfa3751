// The window's side of the scan worker: one worker per window, made on first use, each request
// answered under its own id. Ending the worker (a crash or a cancelled request) rejects every
// request still waiting on it, and the next request makes a new one.

import { cancelledError } from "../../replay";
import type { ScanInput, ScanResult } from "./types";

export type ScanReply = { id: number; ok: true; result: ScanResult } | { id: number; ok: false; error: string };

export const WORKER_NAME = "varnello-ai-analyst";

/** What the window needs of a worker; a real module Worker fits. */
export interface ScanWorker {
  onmessage: ((event: MessageEvent<ScanReply>) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
  terminate(): void;
}

export type ScanWorkerFactory = () => ScanWorker;

const defaultFactory: ScanWorkerFactory = () =>
  new Worker(new URL("./scanWorker.ts", import.meta.url), { type: "module", name: WORKER_NAME });

interface Pending {
  resolve(result: ScanResult): void;
  reject(error: Error): void;
}

export class MarketScanner {
  private worker: ScanWorker | null = null;
  private nextId = 0;
  private readonly pending = new Map<number, Pending>();

  constructor(private readonly factory: ScanWorkerFactory = defaultFactory) {}

  /** Scans on the worker; the input's bar buffers are handed over and unreadable afterwards. */
  run(input: ScanInput, signal?: AbortSignal): Promise<ScanResult> {
    if (signal?.aborted) return Promise.reject(cancelledError());
    const worker = this.current();
    const id = ++this.nextId;
    return new Promise<ScanResult>((resolve, reject) => {
      const onAbort = () => this.end(`the scan was stopped`, id);
      const settle = () => signal?.removeEventListener("abort", onAbort);
      this.pending.set(id, {
        resolve: (r) => {
          settle();
          resolve(r);
        },
        reject: (e) => {
          settle();
          reject(e);
        },
      });
      signal?.addEventListener("abort", onAbort, { once: true });
      worker.postMessage({ id, input }, [input.entry.buffer, input.htf.buffer, input.bias.buffer]);
    });
  }

  private current(): ScanWorker {
    if (this.worker !== null) return this.worker;
    const worker = this.factory();
    // A terminated worker may still deliver what it had queued: only the current one is heard.
    worker.onmessage = (event) => {
      if (this.worker !== worker) return;
      const reply = event.data;
      const waiting = this.pending.get(reply.id);
      if (waiting === undefined) return;
      this.pending.delete(reply.id);
      if (reply.ok) waiting.resolve(reply.result);
      else waiting.reject(new Error(reply.error));
    };
    worker.onerror = (event) => {
      event.preventDefault();
      if (this.worker === worker) this.end(event.message || "worker error");
    };
    this.worker = worker;
    return worker;
  }

  /** Terminates the worker; the cancelled request (if any) rejects as cancelled, every other as failed. */
  private end(reason: string, cancelledId?: number): void {
    this.worker?.terminate();
    this.worker = null;
    const waiting = [...this.pending];
    this.pending.clear();
    for (const [id, p] of waiting) p.reject(id === cancelledId ? cancelledError() : new Error(`Analysis failed: ${reason}`));
  }
}

let windowScanner: MarketScanner | null = null;

/** The window's scan: one worker for every request of this window. */
export function runMarketScan(input: ScanInput, signal?: AbortSignal): Promise<ScanResult> {
  windowScanner ??= new MarketScanner();
  return windowScanner.run(input, signal);
}
