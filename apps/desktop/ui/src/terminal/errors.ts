// The one reading of a caught value as the text a trader or a log line shows.

export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/**
 * The one shape of a refusal in the terminal's plans and orders: the result, or the text
 * that says why there is none. Thrown errors are kept for faults, not for refusals.
 */
export interface Refusal {
  error: string;
}

export type Refusable<T extends object> = T | Refusal;

export function isRefusal<T extends object>(result: Refusable<T>): result is Refusal {
  return "error" in result;
}
