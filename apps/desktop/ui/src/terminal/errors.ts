// The one reading of a caught value as the text a trader or a log line shows.

export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
