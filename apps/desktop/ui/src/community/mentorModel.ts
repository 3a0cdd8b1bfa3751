// Mentor sharing's rules: the handle rules, symbol matching, the fair share of a chart's mentor
// drawings, and the feed poller's schedule. Pure.

export const HANDLE_MIN = 3;
export const HANDLE_MAX = 20;

/** A leading "@" and the blanks around are not part of a handle. */
export function cleanHandle(text: string): string {
  return text.trim().replace(/^@/, "").trim();
}

/** The first handle rule the text breaks, or null. */
export function handleProblem(text: string): string | null {
  const handle = cleanHandle(text);
  if (handle.length < HANDLE_MIN || handle.length > HANDLE_MAX) return `Use ${HANDLE_MIN}-${HANDLE_MAX} characters.`;
  if (!/^[A-Za-z]/.test(handle)) return "Start with a letter.";
  if (!/^[A-Za-z0-9_]+$/.test(handle)) return "Use only letters, digits and _.";
  if (/varnello/i.test(handle)) return "That handle is reserved.";
  return null;
}

/** The symbol as brokers' variants of it reduce to: EURUSDm, EURUSD.pro and #EURUSD are EURUSD. */
export function normalSymbol(symbol: string): string {
  let s = symbol.trim().replace(/^[#!.]+/, "");
  const [, head] = /^([A-Z0-9]{3,})[a-z]{1,4}$/.exec(s) ?? [];
  if (head !== undefined) s = head;
  const cut = s.slice(3).search(/[._\-+]/);
  if (cut >= 0) s = s.slice(0, cut + 3);
  s = s.toUpperCase().replace(/[^A-Z0-9]/g, "");
  if (s === "GOLD") return "XAUUSD";
  if (s === "SILVER") return "XAGUSD";
  return s;
}

export function symbolsMatch(a: string, b: string): boolean {
  if (a === b) return true;
  const na = normalSymbol(a);
  const nb = normalSymbol(b);
  if (na !== "" && na === nb) return true;
  const [short, long] = na.length <= nb.length ? [na, nb] : [nb, na];
  return /^[A-Z]{6}$/.test(short) && long.startsWith(short) && /^[A-Z]{1,3}$/.test(long.slice(6));
}

export const MENTOR_DRAWING_BUDGET = 400;

/** How many of each mentor's drawings a chart shows: the budget shared fairly, the smallest first. */
export function shareBudget(counts: readonly number[], budget = MENTOR_DRAWING_BUDGET): number[] {
  const order = counts.map((count, i) => ({ count, i })).sort((a, b) => a.count - b.count);
  const shares = new Array<number>(counts.length).fill(0);
  let left = budget;
  order.forEach(({ count, i }, k) => {
    const take = Math.min(count, Math.floor(left / (order.length - k)));
    shares[i] = take;
    left -= take;
  });
  return shares;
}

export const FEED_POLL = {
  visibleMs: 3000,
  hiddenMs: 30_000,
  liveMs: 60_000,
  errorMs: 15_000,
  listRefreshMs: 60_000,
  upSpreadMs: 10_000,
  downMs: 3000,
  followingSpreadMs: 500,
  mentorGapMs: 2000,
  mentorMinMs: 250,
  mentorSpreadMs: 1250,
} as const;

/** The wait after a poll: by how it went and where the window is. */
export function nextPollDelay(outcome: { failed: boolean; polled: boolean; liveUp: boolean; hidden: boolean }): number {
  if (outcome.failed) return FEED_POLL.errorMs;
  if (!outcome.polled) return FEED_POLL.liveMs;
  if (outcome.liveUp) return FEED_POLL.liveMs;
  return outcome.hidden ? FEED_POLL.hiddenMs : FEED_POLL.visibleMs;
}

/** No poll waits past the following list's next refresh. */
export function cappedDelay(delay: number, sinceListRefreshMs: number): number {
  return Math.min(delay, Math.max(0, FEED_POLL.listRefreshMs - sinceListRefreshMs));
}

/** When a "mentor" live event asks for a poll: 2 s after the last request at the earliest, spread. */
export function mentorEventDelay(nowMs: number, lastRequestMs: number, random: number): number {
  return Math.max(0, lastRequestMs + FEED_POLL.mentorGapMs - nowMs) + FEED_POLL.mentorMinMs + random * FEED_POLL.mentorSpreadMs;
}
