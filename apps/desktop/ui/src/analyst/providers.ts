// The three providers' clients: the key test and the analysis request each provider's API takes.
// The first provider goes through its client library (loaded on first use); the other two are
// plain HTTPS requests with the key in a header, never in the address.

import { AiError, CANCELLED, cleanText, httpError, PROVIDER_MESSAGE_CAP, readAnswer, TRUNCATED, withoutKey } from "./aiError";
import type { AiModel, AiProvider } from "./catalogue";

export interface AnalysisRequest {
  system: string;
  prompt: string;
  schema: Record<string, unknown>;
  schemaName: string;
  maxOutputTokens?: number;
  signal?: AbortSignal;
}

export interface Usage {
  inputTokens: number;
  outputTokens: number;
}

export interface AnalysisAnswer {
  data: unknown;
  usage?: Usage;
}

const DEFAULT_MAX_OUTPUT_TOKENS = 16_000;
/** The most of an answer's body read: a verdict is a few kilobytes. */
export const ANSWER_BODY_CAP = 2 * 1024 * 1024;
const FALLBACK_BETA = "server-side-fallback-2026-07-01";

const PUBLISHED_BASES: Record<AiProvider, string> = {
  anthropic: "https://api.anthropic.com",
  google: "https://generativelanguage.googleapis.com",
  openai: "https://api.openai.com",
};

let testBases: Partial<Record<AiProvider, string>> = {};

function testBuild(): boolean {
  return (import.meta as { env?: { MODE?: string } }).env?.MODE === "test";
}

/** Points the clients at a loopback stand-in; honoured only in test builds. */
export function setProviderBasesForTests(bases: Partial<Record<AiProvider, string>>): void {
  if (!testBuild()) throw new Error("provider addresses are fixed outside test builds");
  testBases = { ...bases };
}

/** A test build's page may name one stand-in for all three (the whole-analysis check in WebKit). */
function pageTestBase(): string | undefined {
  const value = (globalThis as { varnelloTestAiBase?: unknown }).varnelloTestAiBase;
  return typeof value === "string" && /^http:\/\/127\.0\.0\.1:\d+$/.test(value) ? value : undefined;
}

function base(provider: AiProvider): string {
  if (!testBuild()) return PUBLISHED_BASES[provider];
  return testBases[provider] ?? pageTestBase() ?? PUBLISHED_BASES[provider];
}

const TOO_LARGE = "the answer was too large";

/** fetch whose answer body ends in an error past the cap, so no provider can make the page hold more. */
export const cappedFetch: typeof fetch = async (input, init) => {
  const response = await fetch(input, init);
  if (response.body === null) return response;
  let seen = 0;
  const limited = response.body.pipeThrough(
    new TransformStream<Uint8Array, Uint8Array>({
      transform(chunk, controller) {
        seen += chunk.byteLength;
        if (seen > ANSWER_BODY_CAP) controller.error(new Error(TOO_LARGE));
        else controller.enqueue(chunk);
      },
    }),
  );
  return new Response(limited, { status: response.status, statusText: response.statusText, headers: response.headers });
};

const networkError = (what: string) => new AiError("network", `Could not reach ${what}. Check your internet connection.`);

async function send(label: string, url: string, init: RequestInit, signal: AbortSignal | undefined): Promise<{ status: number; ok: boolean; body: string }> {
  if (signal?.aborted) throw new AiError("aborted", CANCELLED);
  let response: Response;
  try {
    response = await cappedFetch(url, signal === undefined ? init : { ...init, signal });
  } catch (e) {
    if (signal?.aborted === true || (e instanceof Error && e.name === "AbortError")) throw new AiError("aborted", CANCELLED);
    throw networkError("the AI provider");
  }
  let body: string;
  try {
    body = await response.text();
  } catch (e) {
    if (signal?.aborted === true) throw new AiError("aborted", CANCELLED);
    if (e instanceof Error && e.message === TOO_LARGE) throw new AiError("bad_response", `${label} returned an answer that was too large. Try again.`);
    throw networkError("the AI provider");
  }
  return { status: response.status, ok: response.ok, body };
}

// ---- the first provider, through its client library -----------------------------------------------

type Sdk = typeof import("@anthropic-ai/sdk");
let sdk: Promise<Sdk> | null = null;
const loadSdk = () => (sdk ??= import("@anthropic-ai/sdk"));

async function anthropicClient(key: string) {
  const { default: Anthropic } = await loadSdk();
  return new Anthropic({ apiKey: key, dangerouslyAllowBrowser: true, maxRetries: 2, baseURL: base("anthropic"), fetch: cappedFetch });
}

function innerMessage(e: { message: string; error?: unknown }): string {
  const inner = (e.error as { error?: { message?: unknown } } | undefined)?.error?.message;
  return typeof inner === "string" ? inner : e.message;
}

async function anthropicError(e: unknown, key: string, signal: AbortSignal | undefined): Promise<AiError> {
  if (e instanceof AiError) return e;
  const m = await loadSdk();
  const clean = (text: string) => cleanText(withoutKey(text, key), PROVIDER_MESSAGE_CAP);
  if (e instanceof m.APIUserAbortError || signal?.aborted === true) return new AiError("aborted", CANCELLED);
  if (e instanceof m.AuthenticationError) return new AiError("auth", "Anthropic rejected this API key. Check it and try again.");
  if (e instanceof m.PermissionDeniedError || e instanceof m.NotFoundError)
    return new AiError("permission", "This key has no access to the selected Claude model.");
  if (e instanceof m.PaymentRequiredError)
    return new AiError("billing", "Your Anthropic account is out of credit. Add credit at console.anthropic.com/settings/billing.");
  if (e instanceof m.RateLimitError) return new AiError("rate_limit", "Anthropic rate limit reached. Wait a minute and try again.");
  if (e instanceof m.OverloadedError || e instanceof m.ServiceUnavailableError) return new AiError("overloaded", "Claude is busy right now. Try again shortly.");
  if (e instanceof m.APIConnectionError) return new AiError("network", "Could not reach Anthropic. Check your internet connection.");
  if (e instanceof m.APIError) {
    const message = clean(innerMessage(e));
    const lower = message.toLowerCase();
    return new AiError(lower.includes("credit balance") || lower.includes("billing") ? "billing" : "provider", `Anthropic: ${message}`);
  }
  return new AiError("provider", clean(e instanceof Error ? e.message : String(e)));
}

async function anthropicRequest(model: AiModel, key: string, request: AnalysisRequest): Promise<AnalysisAnswer> {
  try {
    const client = await anthropicClient(key);
    const stream = client.beta.messages.stream(
      {
        model: model.id,
        max_tokens: request.maxOutputTokens ?? DEFAULT_MAX_OUTPUT_TOKENS,
        betas: [FALLBACK_BETA],
        fallbacks: "default",
        system: request.system,
        messages: [{ role: "user", content: request.prompt }],
        output_config: { effort: "high", format: { type: "json_schema", schema: request.schema } },
      },
      request.signal === undefined ? {} : { signal: request.signal },
    );
    const message = await stream.finalMessage();
    if (message.stop_reason === "refusal") throw new AiError("refusal", "Claude declined to analyse this chart.");
    if (message.stop_reason === "max_tokens") throw new AiError("truncated", TRUNCATED);
    const text = message.content.map((block) => (block.type === "text" ? block.text : "")).join("");
    return { data: readAnswer("Claude", text), usage: { inputTokens: message.usage.input_tokens, outputTokens: message.usage.output_tokens } };
  } catch (e) {
    throw await anthropicError(e, key, request.signal);
  }
}

async function anthropicTest(model: AiModel, key: string, signal: AbortSignal | undefined): Promise<void> {
  try {
    const client = await anthropicClient(key);
    await client.models.retrieve(model.id, {}, signal === undefined ? {} : { signal });
  } catch (e) {
    throw await anthropicError(e, key, signal);
  }
}

// ---- the second provider ---------------------------------------------------------------------------

const BLOCKED_FINISH = new Set(["SAFETY", "RECITATION", "BLOCKLIST", "PROHIBITED_CONTENT", "SPII"]);

const googleModelUrl = (model: AiModel) => `${base("google")}/v1beta/models/${encodeURIComponent(model.id)}`;

function parseBody(label: string, body: string): Record<string, unknown> {
  try {
    const parsed: unknown = JSON.parse(body);
    if (typeof parsed === "object" && parsed !== null && !Array.isArray(parsed)) return parsed as Record<string, unknown>;
  } catch {
    // Reported below.
  }
  throw new AiError("bad_response", `${label} returned an answer that was not valid JSON. Try again.`);
}

const arrayOf = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const recordOf = (v: unknown): Record<string, unknown> => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : 0);

async function googleRequest(model: AiModel, key: string, request: AnalysisRequest): Promise<AnalysisAnswer> {
  const body = {
    systemInstruction: { parts: [{ text: request.system }] },
    contents: [{ role: "user", parts: [{ text: request.prompt }] }],
    generationConfig: {
      responseMimeType: "application/json",
      responseJsonSchema: request.schema,
      maxOutputTokens: request.maxOutputTokens ?? DEFAULT_MAX_OUTPUT_TOKENS,
    },
  };
  const answer = await send(
    "Gemini",
    `${googleModelUrl(model)}:generateContent`,
    { method: "POST", headers: { "content-type": "application/json", "x-goog-api-key": key }, body: JSON.stringify(body) },
    request.signal,
  );
  if (!answer.ok) throw httpError("Gemini", answer.status, answer.body, key);
  const parsed = parseBody("Gemini", answer.body);
  const first = recordOf(arrayOf(parsed["candidates"])[0]);
  const finish = first["finishReason"];
  if (recordOf(parsed["promptFeedback"])["blockReason"] !== undefined || (typeof finish === "string" && BLOCKED_FINISH.has(finish)))
    throw new AiError("refusal", "Gemini declined to analyse this chart.");
  if (finish === "MAX_TOKENS") throw new AiError("truncated", TRUNCATED);
  const text = arrayOf(recordOf(first["content"])["parts"])
    .map(recordOf)
    .filter((p) => p["thought"] !== true && typeof p["text"] === "string")
    .map((p) => p["text"] as string)
    .join("");
  const usage = recordOf(parsed["usageMetadata"]);
  return {
    data: readAnswer("Gemini", text),
    usage: { inputTokens: count(usage["promptTokenCount"]), outputTokens: count(usage["candidatesTokenCount"]) + count(usage["thoughtsTokenCount"]) },
  };
}

async function googleTest(model: AiModel, key: string, signal: AbortSignal | undefined): Promise<void> {
  const answer = await send("Gemini", googleModelUrl(model), { method: "GET", headers: { "x-goog-api-key": key } }, signal);
  if (!answer.ok) throw httpError("Gemini", answer.status, answer.body, key);
}

// ---- the third provider ----------------------------------------------------------------------------

async function openaiRequest(model: AiModel, key: string, request: AnalysisRequest): Promise<AnalysisAnswer> {
  const body = {
    model: model.id,
    instructions: request.system,
    input: request.prompt,
    max_output_tokens: request.maxOutputTokens ?? DEFAULT_MAX_OUTPUT_TOKENS,
    reasoning: { effort: "high" },
    text: { format: { type: "json_schema", name: request.schemaName, schema: request.schema, strict: true } },
  };
  const answer = await send(
    "OpenAI",
    `${base("openai")}/v1/responses`,
    { method: "POST", headers: { "content-type": "application/json", Authorization: `Bearer ${key}` }, body: JSON.stringify(body) },
    request.signal,
  );
  if (!answer.ok) throw httpError("OpenAI", answer.status, answer.body, key);
  const parsed = parseBody("OpenAI", answer.body);
  if (parsed["status"] === "incomplete") {
    if (recordOf(parsed["incomplete_details"])["reason"] === "max_output_tokens") throw new AiError("truncated", TRUNCATED);
    throw new AiError("refusal", "OpenAI stopped before answering.");
  }
  const parts = arrayOf(parsed["output"])
    .map(recordOf)
    .filter((o) => o["type"] === "message")
    .flatMap((o) => arrayOf(o["content"]).map(recordOf));
  if (parts.some((p) => p["type"] === "refusal")) throw new AiError("refusal", "OpenAI declined to analyse this chart.");
  const text = parts
    .filter((p) => p["type"] === "output_text" && typeof p["text"] === "string")
    .map((p) => p["text"] as string)
    .join("");
  const usage = recordOf(parsed["usage"]);
  return { data: readAnswer("OpenAI", text), usage: { inputTokens: count(usage["input_tokens"]), outputTokens: count(usage["output_tokens"]) } };
}

async function openaiTest(model: AiModel, key: string, signal: AbortSignal | undefined): Promise<void> {
  const answer = await send("OpenAI", `${base("openai")}/v1/models/${encodeURIComponent(model.id)}`, { method: "GET", headers: { Authorization: `Bearer ${key}` } }, signal);
  if (!answer.ok) throw httpError("OpenAI", answer.status, answer.body, key);
}

// ---- the interface the analyst uses ----------------------------------------------------------------

/** Resolves when the provider accepts the key for the model; rejects with an AI error. */
export function testAiKey(model: AiModel, key: string, signal?: AbortSignal): Promise<void> {
  switch (model.provider) {
    case "anthropic":
      return anthropicTest(model, key, signal);
    case "google":
      return googleTest(model, key, signal);
    case "openai":
      return openaiTest(model, key, signal);
  }
}

/** The analysis request; rejects with an AI error. */
export function runAnalysisRequest(model: AiModel, key: string, request: AnalysisRequest): Promise<AnalysisAnswer> {
  switch (model.provider) {
    case "anthropic":
      return anthropicRequest(model, key, request);
    case "google":
      return googleRequest(model, key, request);
    case "openai":
      return openaiRequest(model, key, request);
  }
}
