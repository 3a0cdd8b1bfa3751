// Types of the loopback stand-in of the three AI providers (server.mjs).

export interface RecordedRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: string;
}

export interface ScriptedReply {
  status?: number;
  /** A JSON body (serialised) or raw text. */
  body?: unknown;
  headers?: Record<string, string>;
  /** Server-sent events written one by one (the first provider's stream). */
  events?: { event: string; data: unknown }[];
  /** Waits this long before answering (a slow provider). */
  delayMs?: number;
  /** Ends the connection after the headers and this much of the body (a truncated answer). */
  cutAfter?: number;
}

export declare const VERDICT_TEXT: string;
export declare function verdictFor(prompt: string): string;
export declare function messageEvents(text: string, stopReason?: string, model?: string): { event: string; data: unknown }[];
export declare function geminiAnswer(text: string, finishReason?: string): unknown;
export declare function responsesAnswer(text: string): unknown;

export declare class AiSim {
  readonly requests: RecordedRequest[];
  readonly base: string;
  static start(): Promise<AiSim>;
  reply(...replies: ScriptedReply[]): void;
  reset(): void;
  stop(): Promise<void>;
}
