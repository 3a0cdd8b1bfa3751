// The time zone in which analytics group trades, from the chart settings' display choice, and
// the label shown beside the figures. The web service is asked in the same zone, so it must be
// a zone name both sides know.

import type { TimeContext } from "../terminal/timeModel";
import { isUsableZone } from "./zoneParts";

const HOUR = 3600;

function localZone(): string {
  try {
    const zone = new Intl.DateTimeFormat().resolvedOptions().timeZone;
    return zone !== "" ? zone : "UTC";
  } catch {
    return "UTC";
  }
}

/**
 * The IANA zone of the analytics. "Server" is the broker's offset as a fixed zone; the fixed
 * zones stop at twelve hours behind UTC (there is no Etc/GMT+13), so, as the chart does, no
 * name is built that the system does not know: such an offset, like one that is not whole
 * hours, groups in UTC.
 */
export function analyticsTimeZone(ctx: Pick<TimeContext, "timezone" | "brokerOffsetSec">): string {
  if (ctx.timezone === "Local") return localZone();
  if (ctx.timezone !== "Server") return ctx.timezone;
  const h = ctx.brokerOffsetSec / HOUR;
  if (h === 0 || !Number.isInteger(h) || h > 14 || h < -12) return "UTC";
  const zone = h > 0 ? `Etc/GMT-${h}` : `Etc/GMT+${-h}`;
  return isUsableZone(zone) ? zone : "UTC";
}

/** The text beside the figures: which clock the sessions, hours, days and months follow. */
export function analyticsZoneLabel(zone: string, ctx: Pick<TimeContext, "timezone">): string {
  if (ctx.timezone === "Server" && zone.startsWith("Etc/GMT")) return "broker server time";
  if (zone === "UTC") return "UTC";
  return zone.replaceAll("_", " ");
}
