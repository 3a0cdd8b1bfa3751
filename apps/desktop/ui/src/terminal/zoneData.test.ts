import { afterEach, describe, expect, it, vi } from "vitest";
import { formatClock, formatDateTime, wallClockParts } from "./timeModel";
import {
  ZONE_DATA_FROM,
  ZONE_DATA_TO,
  resetZoneDataForTests,
  subscribeZoneData,
  zoneDataOffset,
  zoneDataVersion,
  type ZoneDataLoader,
} from "./zoneData";

// 2025-01-15 12:00 and 2025-07-15 12:00 UTC.
const JAN = 1_736_942_400;
const JUL = 1_752_580_800;
// Nuuk in 2025 as the machine's data has it: UTC−2, UTC−1 from 30 March to 26 October.
const NUUK = { zone: "America/Nuuk", offset: -7_200, transitions: [{ at: 1_743_296_400, offset: -3_600 }, { at: 1_761_440_400, offset: -7_200 }] };
// A made-up offset no engine would give London: a text read with it shows the table was used.
const ODD_LONDON = { zone: "Europe/London", offset: 5 * 3_600 + 45 * 60, transitions: [] };

function answering(entries: unknown): { loader: ZoneDataLoader; calls: string[][] } {
  const calls: string[][] = [];
  const loader: ZoneDataLoader = (zones, from, to) => {
    expect([from, to]).toEqual([ZONE_DATA_FROM, ZONE_DATA_TO]);
    calls.push([...zones]);
    return Promise.resolve(typeof entries === "function" ? (entries as (z: readonly string[]) => unknown)(zones) : entries);
  };
  return { loader, calls };
}

async function settled(): Promise<void> {
  // The ask goes out in a microtask, its answer a microtask later.
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

afterEach(() => resetZoneDataForTests(null));

describe("the machine's zone data", () => {
  it("is asked for once per zone, the asks of one task in one call, and then decides every text", async () => {
    const { loader, calls } = answering([NUUK, ODD_LONDON]);
    resetZoneDataForTests(loader);
    const seen = vi.fn();
    const unsubscribe = subscribeZoneData(seen);
    const before = zoneDataVersion();

    expect(zoneDataOffset("America/Nuuk", JAN)).toBeUndefined();
    expect(zoneDataOffset("Europe/London", JAN)).toBeUndefined();
    expect(zoneDataOffset("America/Nuuk", JUL)).toBeUndefined();
    await settled();
    expect(calls).toEqual([["America/Nuuk", "Europe/London"]]);
    expect(seen).toHaveBeenCalledTimes(1);
    expect(zoneDataVersion()).toBe(before + 1);

    // Each side of the spring change, and summer.
    expect(zoneDataOffset("America/Nuuk", 1_743_296_399)).toBe(-7_200);
    expect(zoneDataOffset("America/Nuuk", 1_743_296_400)).toBe(-3_600);
    expect(zoneDataOffset("America/Nuuk", JUL)).toBe(-3_600);
    expect(zoneDataOffset("America/Nuuk", 1_761_440_400)).toBe(-7_200);
    expect(formatClock({ sec: JAN, timeZone: "America/Nuuk" }, false)).toBe("10:00");
    expect(formatDateTime({ sec: JUL, timeZone: "America/Nuuk" }, false)).toBe("2025-07-15 11:00");
    expect(wallClockParts({ sec: JAN, timeZone: "Europe/London" })).toEqual({ year: 2025, month: 1, day: 15, hour: 17, minute: 45 });

    zoneDataOffset("America/Nuuk", JAN);
    await settled();
    expect(calls).toHaveLength(1);
    unsubscribe();
  });

  it("leaves a zone to the engine when the machine has nothing usable for it", async () => {
    const { loader } = answering([
      { zone: "Europe/London", error: "Unknown time zone: Europe/London" },
      { zone: "Asia/Tokyo", offset: 32_400, transitions: [{ at: 5, offset: 0 }, { at: 4, offset: 0 }] },
      { zone: "Asia/Kolkata", offset: 400_000, transitions: [] },
      { zone: "Africa/Cairo", offset: 7_200, transitions: [{ at: ZONE_DATA_TO + 1, offset: 10_800 }] },
      { zone: "Not/Asked", offset: 0, transitions: [] },
      "junk",
    ]);
    resetZoneDataForTests(loader);
    for (const zone of ["Europe/London", "Asia/Tokyo", "Asia/Kolkata", "Africa/Cairo", "Asia/Dubai"]) zoneDataOffset(zone, JAN);
    await settled();
    for (const zone of ["Europe/London", "Asia/Tokyo", "Asia/Kolkata", "Africa/Cairo", "Asia/Dubai", "Not/Asked"]) {
      expect(zoneDataOffset(zone, JAN), zone).toBeUndefined();
    }
    // The engine's own answer then: Tokyo is UTC+9 in any zone data.
    expect(formatClock({ sec: JAN, timeZone: "Asia/Tokyo" }, false)).toBe("21:00");
  });

  it("leaves every zone to the engine when the call fails or answers nonsense", async () => {
    for (const answer of [() => Promise.reject(new Error("no such command")), () => Promise.resolve({ zone: "Asia/Tokyo" })]) {
      resetZoneDataForTests(answer);
      expect(zoneDataOffset("Asia/Tokyo", JAN)).toBeUndefined();
      await settled();
      expect(zoneDataOffset("Asia/Tokyo", JAN)).toBeUndefined();
      expect(formatClock({ sec: JAN, timeZone: "Asia/Tokyo" }, false)).toBe("21:00");
    }
  });

  it("answers only inside the range it was read for, and asks for nothing outside the desktop program", async () => {
    const { loader } = answering([ODD_LONDON]);
    resetZoneDataForTests(loader);
    zoneDataOffset("Europe/London", JAN);
    await settled();
    expect(zoneDataOffset("Europe/London", ZONE_DATA_FROM)).toBe(20_700);
    expect(zoneDataOffset("Europe/London", ZONE_DATA_FROM - 1)).toBeUndefined();
    expect(zoneDataOffset("Europe/London", ZONE_DATA_TO + 1)).toBeUndefined();

    resetZoneDataForTests(null);
    expect(zoneDataOffset("Europe/London", JAN)).toBeUndefined();
    expect(formatClock({ sec: JAN, timeZone: "Europe/London" }, false)).toBe("12:00");
  });
});
