import { describe, expect, it } from "vitest";
import type { CalendarEvent } from "../terminal/cloudRecords";
import { DEFAULT_RISK_RULES } from "../terminal/rulesRecords";
import { blockerText, isBlocking, modelDisplayName, newsWindowMinutes, nextHighImpact, timeLeftText, visibleEvents } from "./calendarModel";

const NOW = Date.parse("2026-12-31T12:00:00Z");
function event(id: string, impact: CalendarEvent["impact"], eventTime: string): CalendarEvent {
  return { id, title: id, currency: "USD", impact, eventTime, actual: "", forecast: "", previous: "", ai: null };
}
const events = [
  event("later-high", "HIGH", "2026-12-31T15:00:00Z"),
  // The same hour written with an offset: earlier than "later-high" although its text sorts after.
  event("offset-high", "HIGH", "2026-12-31T14:30:00+01:00"),
  event("medium", "MEDIUM", "2026-12-31T12:30:00Z"),
  event("low", "LOW", "2026-12-31T11:00:00Z"),
  event("past-high", "HIGH", "2026-12-31T11:59:00Z"),
];

describe("calendar", () => {
  it("filters by impact and orders by instant, not by text", () => {
    expect(visibleEvents(events, "ALL").map((e) => e.id)).toEqual(["low", "past-high", "medium", "offset-high", "later-high"]);
    expect(visibleEvents(events, "HIGH_MEDIUM").map((e) => e.id)).toEqual(["past-high", "medium", "offset-high", "later-high"]);
    expect(visibleEvents(events, "HIGH").map((e) => e.id)).toEqual(["past-high", "offset-high", "later-high"]);
  });

  it("names the earliest future high-impact event, whatever the filter shows", () => {
    expect(nextHighImpact(events, NOW)?.id).toBe("offset-high");
    expect(nextHighImpact(events.filter((e) => e.impact !== "HIGH"), NOW)).toBeNull();
  });

  it.each([
    [0, "0m"],
    [-5 * 60_000, "0m"],
    [89_000, "1m"],
    [59 * 60_000, "59m"],
    [60 * 60_000, "1h 0m"],
    [(23 * 60 + 59) * 60_000, "23h 59m"],
    [(24 * 60 + 90) * 60_000, "1d 1h"],
  ])("%i ms left reads %s", (ms, text) => {
    expect(timeLeftText(ms)).toBe(text);
  });

  it("blocks a high-impact event inside the news window, its edges included, only while the filter is on", () => {
    const on = newsWindowMinutes({ ...DEFAULT_RISK_RULES, newsFilterEnabled: true, newsBufferMinutes: 15 });
    expect(blockerText(on)).toBe("News blocker on: ±15 min around high-impact events");
    expect(blockerText(newsWindowMinutes({ ...DEFAULT_RISK_RULES, newsFilterEnabled: false }))).toBe("News blocker off (Risk Guard Rules)");
    expect(blockerText(newsWindowMinutes(null))).toBe("News blocker off (Risk Guard Rules)");
    const at = (iso: string, impact: CalendarEvent["impact"] = "HIGH") => isBlocking(event("e", impact, iso), on, NOW);
    expect([at("2026-12-31T12:15:00Z"), at("2026-12-31T11:45:00Z"), at("2026-12-31T12:15:01Z"), at("2026-12-31T12:05:00Z", "MEDIUM")]).toEqual([true, true, false, false]);
    expect(isBlocking(event("e", "HIGH", "2026-12-31T12:00:00Z"), null, NOW)).toBe(false);
  });

  it.each([
    ["claude-haiku-4-5", "Claude Haiku"],
    ["claude-sonnet-4", "Claude Sonnet"],
    ["claude-opus-4-1", "Claude Opus"],
    ["gemini-2.5-flash-lite", "Gemini 2.5 Flash-Lite"],
    ["gpt-5-mini", "gpt-5-mini"],
    ["gemini-2.5", "gemini-2.5"],
  ])("shows the model %s as %s", (model, name) => {
    expect(modelDisplayName(model)).toBe(name);
  });
});
