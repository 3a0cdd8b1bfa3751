import { afterAll, afterEach, describe, expect, it, vi } from "vitest";

// The machine's own zone is set far from UTC and every named zone: "Local" must follow it,
// and nothing else may. A worker that runs other files afterwards gets its zone back.
const machineZone = vi.hoisted(() => {
  const before = process.env.TZ;
  process.env.TZ = "Pacific/Chatham";
  return before;
});
afterAll(() => {
  if (machineZone === undefined) delete process.env.TZ;
  else process.env.TZ = machineZone;
});

import { utcToDisplay, type TimeContext } from "../../terminal/timeModel";
import { resetZoneDataForTests } from "../../terminal/zoneData";
import {
  cityLabel,
  formatCrosshairTime,
  formatTickMark,
  formatUtcOffset,
  formatWeekdayDayMonth,
  fromDateTimeLocalValue,
  sessionBreakTimes,
  timeZoneLabel,
  timeZoneOptionGroups,
  toDateTimeLocalValue,
  zoneOffsetLabel,
  zoneOffsetSec,
  TICK_MARK_KINDS,
} from "./timeZones";

function ctx(timezone: string, brokerOffsetSec = 0, hour12 = false): TimeContext {
  return { timezone, hour12, brokerOffsetSec };
}

// 2023-11-14 22:13:20 UTC.
const T = 1_700_000_000;
const HOUR = 3600;

describe("formatting in the display zone", () => {
  it("runs with the machine's zone set elsewhere", () => {
    expect(new Intl.DateTimeFormat().resolvedOptions().timeZone).toBe("Pacific/Chatham");
  });

  it.each([
    // zone, broker offset, crosshair label of bar time T
    ["Server", 7200, false, "Nov 14, 22:13"],
    ["UTC", 7200, false, "Nov 14, 20:13"],
    ["Europe/London", 7200, false, "Nov 14, 20:13"],
    ["America/New_York", 7200, true, "Nov 14, 3:13 PM"],
    ["Asia/Kolkata", 7200, false, "Nov 15, 01:43"],
    ["Asia/Kathmandu", 0, false, "Nov 15, 03:58"],
    ["Australia/Sydney", 0, false, "Nov 15, 09:13"],
    // Chatham is UTC+13:45 in its summer.
    ["Local", 0, false, "Nov 15, 11:58"],
    ["Mars/Olympus", 7200, false, "Nov 14, 20:13"],
  ])("%s, offset %d", (zone, offset, hour12, shown) => {
    expect(formatCrosshairTime(T, ctx(zone, offset, hour12))).toBe(shown);
  });

  it.each([
    [0, "2023"],
    [1, "Nov"],
    [2, "Nov 14"],
    [3, "20:13"],
    [4, "20:13:20"],
  ])("tick mark kind %d reads %s", (kind, shown) => {
    expect(formatTickMark(T, kind, ctx("UTC", 7200))).toBe(shown);
  });

  it("shifts a UTC time onto the broker's clock only for Server", () => {
    expect(utcToDisplay(T, ctx("Server", 7200))).toEqual({ sec: T + 7200, timeZone: "UTC" });
    expect(utcToDisplay(T, ctx("Asia/Tokyo", 7200))).toEqual({ sec: T, timeZone: "Asia/Tokyo" });
    expect(utcToDisplay(T, ctx("Local", 7200))).toEqual({ sec: T, timeZone: undefined });
    expect(formatWeekdayDayMonth(utcToDisplay(T, ctx("Asia/Tokyo")))).toBe("Wed, Nov 15");
  });

  // No zone exists for every offset a server may keep (there is no Etc/GMT+13), so Server
  // never names one: each function works for the far ends of the offset range.
  it.each([-14 * HOUR, -13 * HOUR, 14 * HOUR, 5 * HOUR + 45 * 60])("works for a Server offset of %d s", (offset) => {
    const c = ctx("Server", offset);
    expect(formatCrosshairTime(T, c)).toBe("Nov 14, 22:13");
    expect(fromDateTimeLocalValue(toDateTimeLocalValue(T, c), c)).toBe(T - 20);
    expect(sessionBreakTimes([{ time: T }, { time: T + 2 * HOUR }], c)).toEqual([T + 2 * HOUR]);
    expect(timeZoneLabel("Server", offset, 0)).toBe(`Broker server time (${formatUtcOffset(offset)})`);
  });
});

describe("day boundaries", () => {
  it.each([
    ["winter", Date.UTC(2025, 0, 15) / 1000, 0],
    ["summer", Date.UTC(2025, 6, 15) / 1000, -HOUR],
  ])("fall at London's midnight in %s", (_, midnightUtc, londonShift) => {
    // Hourly bars on a broker clock two hours ahead of UTC, across one London midnight.
    const offset = 2 * HOUR;
    const bars = Array.from({ length: 6 }, (_, i) => ({ time: midnightUtc - 3 * HOUR + i * HOUR + offset }));
    expect(sessionBreakTimes(bars, ctx("Europe/London", offset))).toEqual([midnightUtc + londonShift + offset]);
    // On the broker's own clock the day begins at its midnight.
    expect(sessionBreakTimes(bars, ctx("Server", offset))).toEqual([midnightUtc]);
  });

  it("needs two bars", () => {
    expect(sessionBreakTimes([{ time: T }], ctx("UTC"))).toEqual([]);
  });
});

describe("date-time fields", () => {
  const spring = Date.UTC(2025, 2, 9, 7) / 1000; // New York's clocks go forward at 07:00 UTC.
  const autumn = Date.UTC(2025, 10, 2, 6) / 1000; // and back at 06:00 UTC.

  it.each([
    ["UTC", T + 37, 7200],
    ["Asia/Kolkata", T, 0],
    ["America/New_York", spring - 2 * HOUR, 0],
    ["America/New_York", spring + 2 * HOUR, 0],
    ["America/New_York", autumn - 3 * HOUR, 3 * HOUR],
    ["America/New_York", autumn + 2 * HOUR, 3 * HOUR],
    ["Europe/London", Date.UTC(2025, 2, 30, 3) / 1000, 0],
    ["Local", Date.UTC(2025, 3, 6, 3) / 1000, 0],
    ["Server", T + 59, -13 * HOUR],
  ])("%s gives back %d rounded down to the minute", (zone, utc, offset) => {
    const barTime = utc + offset;
    const c = ctx(zone, offset);
    expect(fromDateTimeLocalValue(toDateTimeLocalValue(barTime, c), c)).toBe(barTime - (barTime % 60));
  });

  it("writes the wall clock and refuses other text", () => {
    expect(toDateTimeLocalValue(T, ctx("Asia/Tokyo"))).toBe("2023-11-15T07:13");
    expect(fromDateTimeLocalValue("2023-11-15T07:13:59", ctx("Asia/Tokyo"))).toBe(T - 20);
    for (const bad of ["", "2023-11-15 07:13", "23-11-15T07:13", "2023-11-15T7:13"]) expect(fromDateTimeLocalValue(bad, ctx("UTC"))).toBeNull();
  });
});

describe("time-zone picker", () => {
  it.each([
    [0, "UTC+0"],
    [7200, "UTC+2"],
    [-12_600, "UTC\u22123:30"],
    [20_700, "UTC+5:45"],
    [-14 * HOUR, "UTC\u221214"],
  ])("offset %d reads %s", (sec, label) => expect(formatUtcOffset(sec)).toBe(label));

  it.each([
    ["Asia/Kolkata", Date.UTC(2025, 0, 1), "UTC+5:30"],
    ["America/New_York", Date.UTC(2025, 0, 1), "UTC\u22125"],
    ["America/New_York", Date.UTC(2025, 6, 1), "UTC\u22124"],
    ["UTC", 0, "UTC+0"],
    ["Mars/Olympus", 0, null],
  ])("%s at %d is %s", (zone, at, label) => expect(zoneOffsetLabel(zone, at)).toBe(label));

  it.each([
    ["America/Argentina/Buenos_Aires", "Buenos Aires, Argentina"],
    ["Asia/Calcutta", "Kolkata"],
    ["Europe/Kiev", "Kyiv"],
    ["America/Godthab", "Nuuk"],
    ["UTC", "UTC"],
  ])("%s is labelled %s", (zone, label) => expect(cityLabel(zone)).toBe(label));

  it("offers Server, UTC, Local and the common zones first, then the regions in order", () => {
    const jan = Date.UTC(2025, 0, 10, 12);
    const groups = timeZoneOptionGroups(-3 * HOUR, jan);
    const common = groups[0];
    expect(common?.label).toBe("Common");
    expect(common?.options.slice(0, 4)).toEqual([
      { value: "Server", label: "Broker server time (UTC\u22123)" },
      { value: "UTC", label: "UTC" },
      { value: "Local", label: "Local: Chatham (UTC+13:45)" },
      { value: "America/New_York", label: "New York (UTC\u22125)" },
    ]);
    expect(common?.options).toHaveLength(23);
    expect(groups.map((g) => g.label).slice(1)).toEqual(["Africa", "America", "Antarctica", "Arctic", "Asia", "Atlantic", "Australia", "Europe", "Indian", "Pacific"]);
    const europe = groups.find((g) => g.label === "Europe")?.options.map((o) => o.label) ?? [];
    expect(europe).toContain("London (UTC+0)");
    expect(europe).toEqual([...europe].sort((a, b) => a.localeCompare(b)));
    expect(timeZoneLabel("Asia/Tokyo", -3 * HOUR, jan)).toBe("Tokyo (UTC+9)");
    expect(timeZoneLabel("Mars/Olympus", -3 * HOUR, jan)).toBe("Mars/Olympus");
  });

  it("names the local zone System when the system reports none", () => {
    const real = new Intl.DateTimeFormat().resolvedOptions();
    vi.spyOn(Intl.DateTimeFormat.prototype, "resolvedOptions").mockReturnValue({ ...real, timeZone: "" });
    const local = timeZoneOptionGroups(0, Date.UTC(2030, 0, 1))[0]?.options[2];
    expect(local).toEqual({ value: "Local", label: "Local: System" });
  });
});

describe("with the machine's zone data", () => {
  // 2025-01-15 12:00 and 2025-07-15 12:00 UTC; Nuuk as the machine's data has it for 2025, and a
  // made-up offset for London that no engine gives, so a text read with it shows the data was used.
  const JAN = 1_736_942_400;
  const JUL = 1_752_580_800;
  const SPRING = 1_743_296_400;
  const answer = [
    { zone: "America/Nuuk", offset: -7_200, transitions: [{ at: SPRING, offset: -3_600 }, { at: 1_761_440_400, offset: -7_200 }] },
    { zone: "Europe/London", offset: 5 * 3_600 + 45 * 60, transitions: [] },
    { zone: "Pacific/Chatham", offset: 3_600, transitions: [] },
  ];
  const at = (timezone: string): TimeContext => ({ timezone, hour12: false, brokerOffsetSec: 0 });

  afterEach(() => resetZoneDataForTests(null));

  it("formats, labels, reads back and finds day boundaries with it, the Local zone too", async () => {
    resetZoneDataForTests(() => Promise.resolve(answer));
    for (const zone of ["America/Nuuk", "Europe/London", "Pacific/Chatham"]) zoneOffsetSec(zone, JAN);
    for (let i = 0; i < 5; i++) await Promise.resolve();

    expect(formatTickMark(JAN + 7 * 3_600, TICK_MARK_KINDS.dayOfMonth, at("Europe/London"))).toBe("Jan 16");
    expect(formatCrosshairTime(JUL, at("America/Nuuk"))).toBe("Jul 15, 11:00");
    expect(formatCrosshairTime(JAN, at("Local"))).toBe("Jan 15, 13:00");
    expect(zoneOffsetSec("Europe/London", JAN)).toBe(20_700);
    expect(zoneOffsetLabel("Europe/London", JAN * 1000)).toBe("UTC+5:45");
    expect(zoneOffsetLabel("America/Nuuk", JAN * 1000)).toBe("UTC\u22122");
    // A date-time field reads back through the same offsets, either side of the change.
    for (const t of [JAN, JUL, SPRING + 3_600]) {
      expect(fromDateTimeLocalValue(toDateTimeLocalValue(t, at("America/Nuuk")), at("America/Nuuk"))).toBe(t);
    }
    expect(toDateTimeLocalValue(JUL, at("America/Nuuk"))).toBe("2025-07-15T11:00");
    // Hourly bars across Nuuk's spring change: the day begins at its midnight on the new clock.
    const bars = Array.from({ length: 48 }, (_, i) => ({ time: SPRING - 12 * 3_600 + i * 3_600 }));
    expect(sessionBreakTimes(bars, at("America/Nuuk"))).toEqual([SPRING, SPRING + 86_400]);
  });

  it("labels the picker's zones without asking for them: the picker asks when it opens", async () => {
    const asked: string[][] = [];
    resetZoneDataForTests((zones) => {
      asked.push([...zones]);
      return Promise.resolve([]);
    });
    timeZoneOptionGroups(0, JAN * 1000 + 1);
    for (let i = 0; i < 5; i++) await Promise.resolve();
    expect(asked).toEqual([]);
  });
});
