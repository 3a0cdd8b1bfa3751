// The calendar's rules: the impact filter, the order, the next high-impact event and its time
// left, the Risk Guard's news window and the AI brief's model name. Pure, so the panel shows
// what these say and nothing else.

import type { CalendarEvent, CalendarImpact } from "../terminal/cloudRecords";
import type { RiskRules } from "../terminal/rulesRecords";

export type ImpactFilter = "HIGH" | "HIGH_MEDIUM" | "ALL";
export const IMPACT_FILTERS: readonly { value: ImpactFilter; label: string }[] = [
  { value: "HIGH", label: "High" },
  { value: "HIGH_MEDIUM", label: "High + Medium" },
  { value: "ALL", label: "All" },
];
export const IMPACT_LABELS: Readonly<Record<CalendarImpact, string>> = { HIGH: "High", MEDIUM: "Medium", LOW: "Low" };

export function passesFilter(impact: CalendarImpact, filter: ImpactFilter): boolean {
  if (filter === "ALL") return true;
  if (filter === "HIGH") return impact === "HIGH";
  return impact === "HIGH" || impact === "MEDIUM";
}

/** The event's instant in milliseconds; NaN when its time does not read. */
export function eventMs(event: CalendarEvent): number {
  return Date.parse(event.eventTime);
}

/**
 * The events that pass the filter, earliest first. Compared as instants: the service may write
 * the same moment with different offsets, which text order gets wrong. Times that do not read go
 * last, in the order received.
 */
export function visibleEvents(events: readonly CalendarEvent[], filter: ImpactFilter): CalendarEvent[] {
  const key = (e: CalendarEvent) => {
    const ms = eventMs(e);
    return Number.isNaN(ms) ? Number.POSITIVE_INFINITY : ms;
  };
  return events.filter((e) => passesFilter(e.impact, filter)).sort((a, b) => key(a) - key(b));
}

/** The earliest high-impact event still to come, whatever the filter shows. */
export function nextHighImpact(events: readonly CalendarEvent[], nowMs: number): CalendarEvent | null {
  let next: CalendarEvent | null = null;
  for (const e of events) {
    const ms = eventMs(e);
    if (e.impact !== "HIGH" || !(ms > nowMs)) continue;
    if (next === null || ms < eventMs(next)) next = e;
  }
  return next;
}

/** "2d 3h", "4h 5m" or "12m". */
export function timeLeftText(untilMs: number): string {
  const minutes = Math.max(0, Math.round(untilMs / 60_000));
  const days = Math.floor(minutes / 1440);
  const hours = Math.floor((minutes % 1440) / 60);
  if (days >= 1) return `${days}d ${hours}h`;
  if (hours >= 1) return `${hours}h ${minutes % 60}m`;
  return `${minutes}m`;
}

/** The news window in minutes either side of a high-impact event; null while the blocker is off. */
export function newsWindowMinutes(rules: RiskRules | null): number | null {
  return rules !== null && rules.newsFilterEnabled ? rules.newsBufferMinutes : null;
}

export function blockerText(windowMinutes: number | null): string {
  return windowMinutes === null ? "News blocker off (Risk Guard Rules)" : `News blocker on: ±${windowMinutes} min around high-impact events`;
}

/** A high-impact event blocks new trades within the window on either side, edges included. */
export function isBlocking(event: CalendarEvent, windowMinutes: number | null, nowMs: number): boolean {
  if (windowMinutes === null || event.impact !== "HIGH") return false;
  const ms = eventMs(event);
  return Math.abs(ms - nowMs) <= windowMinutes * 60_000;
}

const CLAUDE_FAMILIES: readonly [string, string][] = [
  ["claude-haiku", "Claude Haiku"],
  ["claude-sonnet", "Claude Sonnet"],
  ["claude-opus", "Claude Opus"],
];

export function modelDisplayName(model: string): string {
  for (const [prefix, name] of CLAUDE_FAMILIES) if (model.startsWith(prefix)) return name;
  const [, version, rest] = /^gemini-([^-]+)-(.+)$/.exec(model) ?? [];
  if (version !== undefined && rest !== undefined) {
    const words = rest.split("-").map((w) => w.charAt(0).toUpperCase() + w.slice(1));
    return `Gemini ${version} ${words.join("-")}`;
  }
  return model;
}
