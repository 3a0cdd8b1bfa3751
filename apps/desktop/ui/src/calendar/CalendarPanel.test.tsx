// The calendar panel on a scripted facade: the impact filter beside an unchanged next-event line,
// the news blocker from the rules, a brief opened and closed, the reload on "CALENDAR_UPDATED",
// a refused read, and signing out.
import { act } from "react";
import { describe, expect, it } from "vitest";
import { chartStore } from "../chart";
import type { CloudFacade } from "../terminal/cloudFacade";
import type { CalendarEvent, CloudStatus } from "../terminal/cloudRecords";
import { buttonNamed, clickOn, mountEachTest } from "../terminal/react/testRoot";
import { fakeCloud, riskView } from "../terminal/rulesTesting";
import { createTerminalStore, type TerminalStore } from "../terminal/store";
import { RecordingTransport, settle } from "../terminal/testing";
import { CalendarPanel } from "./CalendarPanel";

const view = mountEachTest();
const MIN = 60_000;
const brief = {
  affectedInstruments: ["EURUSD", "XAUUSD"],
  bullishScenario: "The dollar firms.",
  bearishScenario: "The dollar softens.",
  volatilityWarning: "Spreads widen.",
  model: "gemini-2.5-flash-lite",
  phase: "post",
};

function event(id: string, impact: CalendarEvent["impact"], fromNowMin: number, more: Partial<CalendarEvent> = {}): CalendarEvent {
  return { id, title: `Event ${id}`, currency: "USD", impact, eventTime: new Date(Date.now() + fromNowMin * MIN).toISOString(), actual: "", forecast: "", previous: "", ai: null, ...more };
}

let status: CloudStatus;
let transport: RecordingTransport;

async function show(calls: Partial<CloudFacade>): Promise<TerminalStore> {
  status = { connected: true, email: "trader@example.com", syncedTrades: 0 };
  const store = createTerminalStore(chartStore);
  transport = new RecordingTransport();
  store.getState().initialize(transport, { chart: false, cloud: fakeCloud({ status: () => Promise.resolve(status), getDisciplineRules: () => new Promise(() => undefined), ...calls }) });
  await settle();
  await view.render(store, <CalendarPanel />);
  return store;
}

const titles = () => [...view.host.querySelectorAll("[data-testid=calendar-row] td:nth-child(4)")].map((td) => td.textContent);
const text = (id: string) => view.host.querySelector(`[data-testid=${id}]`)?.textContent ?? null;

describe("the calendar panel", () => {
  it("filters by impact without changing the next high-impact line, and marks what the news blocker holds", async () => {
    await show({
      calendar: () =>
        Promise.resolve([
          event("later-high", "HIGH", 150, { currency: "EUR" }),
          event("medium", "MEDIUM", 30),
          event("low", "LOW", 40),
          event("soon-high", "HIGH", 90, { title: "CPI y/y", ai: brief }),
          event("just-now", "HIGH", -10, { title: "Payrolls" }),
        ]),
      getRiskRules: () => Promise.resolve(riskView({ newsFilterEnabled: true, newsBufferMinutes: 15 })),
    });
    expect(titles()).toEqual(["Payrolls 🔒 Blocking USD trades", "Event medium", "CPI y/y", "Event later-high"]);
    expect(text("calendar-next")).toBe("Next high impact: USD CPI y/y in 1h 30m");
    expect(text("calendar-blocker")).toBe("News blocker on: ±15 min around high-impact events");

    await clickOn(buttonNamed(view.host, "High"));
    expect(titles()).toEqual(["Payrolls 🔒 Blocking USD trades", "CPI y/y", "Event later-high"]);
    expect(text("calendar-next")).toBe("Next high impact: USD CPI y/y in 1h 30m");
    await clickOn(buttonNamed(view.host, "All"));
    expect(titles()).toContain("Event low");

    // A row with a brief opens it, and a second click closes it.
    const row = [...view.host.querySelectorAll<HTMLElement>("[data-testid=calendar-row]")].find((r) => r.textContent.includes("CPI y/y"));
    await clickOn(row);
    expect(text("calendar-brief")).toContain("AI brief by Gemini 2.5 Flash-Lite, after release. Typical reactions, not trading advice.");
    await clickOn(row);
    expect(text("calendar-brief")).toBeNull();
  });

  it("reads the list and the rules again on CALENDAR_UPDATED, shows a refusal, and empties on sign-out", async () => {
    let lists = [[event("first", "HIGH", 60)], [event("second", "MEDIUM", 60)]];
    let reads = 0;
    let rulesReads = 0;
    let refuse = false;
    const store = await show({
      calendar: () => {
        reads++;
        if (refuse) return Promise.reject(new Error("Sign in to Varnello Cloud to see the calendar"));
        const next = lists[0] ?? [];
        lists = lists.slice(1);
        return Promise.resolve(next);
      },
      getRiskRules: () => {
        rulesReads++;
        return Promise.resolve(riskView({ newsFilterEnabled: false }));
      },
    });
    expect(titles()).toEqual(["Event first"]);
    expect(text("calendar-blocker")).toBe("News blocker off (Risk Guard Rules)");
    const push = (m: Parameters<RecordingTransport["push"]>[0]) =>
      act(async () => {
        transport.push(m);
        await settle();
      });
    await push({ type: "CALENDAR_UPDATED" });
    expect(titles()).toEqual(["Event second"]);
    expect([reads, rulesReads >= 2]).toEqual([2, true]);

    refuse = true;
    await push({ type: "CALENDAR_UPDATED" });
    expect(view.host.querySelector(".calendar-panel .error")?.textContent).toBe("Sign in to Varnello Cloud to see the calendar");

    status = { connected: false, syncedTrades: 0 };
    await act(() => store.getState().refreshCloudStatus());
    expect(view.host.querySelector("table")).toBeNull();
    expect(text("calendar-panel")).toBe("Sign in with Cloud sign in in the top bar to load the economic calendar and AI impact briefs.");
  });
});
