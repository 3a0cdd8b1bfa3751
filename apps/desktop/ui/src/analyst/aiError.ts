// Failures of the provider clients as the trader reads them, and the checks every provider text
// passes before it reaches the page: control characters out, a length cap, the key never shown.

export type AiErrorKind =
  | "aborted"
  | "auth"
  | "permission"
  | "billing"
  | "rate_limit"
  | "overloaded"
  | "network"
  | "provider"
  | "refusal"
  | "truncated"
  | "bad_response";

export class AiError extends Error {
  constructor(
    readonly kind: AiErrorKind,
    message: string,
  ) {
    super(message);
    this.name = "AiError";
  }
}

export const CANCELLED = "Cancelled.";
export const TRUNCATED = "The answer was cut off before it finished. Try again.";
/** The longest provider-written message shown in an error. */
export const PROVIDER_MESSAGE_CAP = 300;

export function isAbort(e: unknown): boolean {
  return (e instanceof AiError && e.kind === "aborted") || (e instanceof Error && e.name === "AbortError");
}

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/g;

/** Text from a peer, fit for the page: control characters removed, trimmed, at most `cap` characters. */
export function cleanText(value: unknown, cap: number): string {
  if (typeof value !== "string") return "";
  return value.replace(CONTROL, "").trim().slice(0, cap);
}

/** A provider's message with the key (or any long part of it) taken out. */
export function withoutKey(text: string, key: string): string {
  if (key.length < 8) return text;
  let out = text.split(key).join("••••");
  // A provider may echo a part of the key ("...abcd"): its tail and head alone are removed too.
  for (const part of [key.slice(0, 12), key.slice(-8)]) if (part.length >= 8) out = out.split(part).join("••••");
  return out;
}

/** The `message` of the `error` object of a JSON error body, or "". */
export function errorMessageOf(body: string): string {
  try {
    const parsed: unknown = JSON.parse(body);
    if (typeof parsed !== "object" || parsed === null) return "";
    const error = (parsed as { error?: unknown }).error;
    if (typeof error !== "object" || error === null) return "";
    const message = (error as { message?: unknown }).message;
    return typeof message === "string" ? message : "";
  } catch {
    return "";
  }
}

/** A refused answer of the second and third providers as an AI error. */
export function httpError(name: string, status: number, body: string, key: string): AiError {
  const m = cleanText(withoutKey(errorMessageOf(body), key), PROVIDER_MESSAGE_CAP);
  const lower = m.toLowerCase();
  if (status === 401 || (status === 400 && (lower.includes("api key") || lower.includes("api_key"))))
    return new AiError("auth", `${name} rejected this API key. Check it and try again.`);
  if (status === 403 || status === 404) return new AiError("permission", `This key has no access to the selected ${name} model.`);
  if (status === 429)
    return ["quota", "billing", "insufficient"].some((w) => lower.includes(w))
      ? new AiError("billing", `Your ${name} account is out of quota or credit.`)
      : new AiError("rate_limit", `${name} rate limit reached. Wait a minute and try again.`);
  if (status === 503 || status === 529) return new AiError("overloaded", `${name} is busy right now. Try again shortly.`);
  return new AiError("provider", `${name}: ${m === "" ? `HTTP ${status}` : m}`);
}

/** The model's text read as JSON, a fence of three backticks around it allowed. */
export function readAnswer(label: string, text: string): unknown {
  const unfenced = text
    .trim()
    .replace(/^```(?:json)?\s*/i, "")
    .replace(/\s*```$/, "");
  if (unfenced === "") throw new AiError("bad_response", `${label} returned an empty answer. Try again.`);
  try {
    return JSON.parse(unfenced) as unknown;
  } catch {
    throw new AiError("bad_response", `${label} returned an answer that was not valid JSON. Try again.`);
  }
}
