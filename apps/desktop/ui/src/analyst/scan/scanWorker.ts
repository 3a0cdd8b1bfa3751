// The worker "varnello-ai-analyst": one scan per message, answered under the request's id. A
// failure of the scan is an answer too; the worker stays up for the next request.

import { scanSetups } from "./scan";
import type { ScanInput } from "./types";
import type { ScanReply } from "./marketScan";

interface Scope {
  onmessage: ((event: MessageEvent<{ id: number; input: ScanInput }>) => void) | null;
  postMessage(message: ScanReply): void;
}

const scope = self as unknown as Scope;

scope.onmessage = (event) => {
  const { id, input } = event.data;
  try {
    scope.postMessage({ id, ok: true, result: scanSetups(input) });
  } catch (e) {
    scope.postMessage({ id, ok: false, error: e instanceof Error ? e.message : String(e) });
  }
};
