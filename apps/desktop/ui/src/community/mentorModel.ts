// Mentor sharing's rules: the handle rules and the feed poller's schedule. Pure. (Symbol
// matching and the share of a chart's mentor drawings are the chart's.)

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
