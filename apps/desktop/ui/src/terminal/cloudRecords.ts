// The web service's answers as the desktop program hands them on: the sign-in status, the sign-in
// outcome, the profile, the calendar and the Telegram link. Read strictly: an answer that does not
// read is refused whole with the reason, never half shown.

import { MessageReadError, fieldsOf, recordFields as f, recordReader, type RecordOf } from "./protocol";

const CLOUD_STATUS = {
  connected: f.bool,
  email: f.omittedStr,
  apiUrl: f.omittedStr,
  lastSyncAt: f.omittedInt,
  syncedTrades: f.int,
  lastError: f.omittedStr,
} as const;

/** The sign-in as `cloud_status` answers it; absent keys are left out. */
export type CloudStatus = RecordOf<typeof CLOUD_STATUS>;
export const readCloudStatus = recordReader("cloud status", CLOUD_STATUS);

export type SignInOutcome = { kind: "signedIn"; status: CloudStatus } | { kind: "verifyEmail"; email: string };

export function readSignInOutcome(value: unknown): SignInOutcome {
  const fields = fieldsOf(value, "sign-in outcome");
  const kind = fields.oneOf("kind", ["signedIn", "verifyEmail"] as const);
  if (kind === "verifyEmail") return { kind, email: fields.str("email") };
  return { kind, status: fields.record("status", (v, what) => readCloudStatus(v, what)) };
}

/** Only the marketing choice of the profile is used; the rest stays as the service sent it. */
export interface CloudProfile {
  marketingOptIn: boolean;
}
export const readCloudProfile = recordReader("profile", { marketingOptIn: f.boolOr(false) });

export const CALENDAR_IMPACTS = ["HIGH", "MEDIUM", "LOW"] as const;
export type CalendarImpact = (typeof CALENDAR_IMPACTS)[number];

const CALENDAR_BRIEF = {
  affectedInstruments: f.listOf((v, what) => {
    if (typeof v !== "string") throw new MessageReadError(`${what}: expected a string`);
    return v;
  }),
  bullishScenario: f.strOr(""),
  bearishScenario: f.strOr(""),
  volatilityWarning: f.strOr(""),
  model: f.strOr(""),
  phase: f.strOr(""),
} as const;
export type CalendarBrief = RecordOf<typeof CALENDAR_BRIEF>;
const readCalendarBrief = recordReader("calendar brief", CALENDAR_BRIEF);

const CALENDAR_EVENT = {
  id: f.str,
  title: f.str,
  currency: f.str,
  impact: f.oneOf(CALENDAR_IMPACTS),
  eventTime: f.str,
  actual: f.strOr(""),
  forecast: f.strOr(""),
  previous: f.strOr(""),
} as const;
export type CalendarEvent = RecordOf<typeof CALENDAR_EVENT> & { ai: CalendarBrief | null };
const readEventFields = recordReader("calendar event", CALENDAR_EVENT);

export function readCalendarEvents(value: unknown): CalendarEvent[] {
  if (!Array.isArray(value)) throw new MessageReadError("calendar: expected a list of events");
  return value.map((item: unknown, i) => {
    const what = `calendar[${i}]`;
    const event = readEventFields(item, what);
    const ai = (item as Record<string, unknown>)["ai"];
    return { ...event, ai: ai === undefined || ai === null ? null : readCalendarBrief(ai, `${what}.ai`) };
  });
}

const TELEGRAM_STATUS = {
  enabled: f.boolOr(false),
  linked: f.boolOr(false),
  chatName: f.omittedStr,
  botUsername: f.omittedStr,
} as const;
export type TelegramStatus = RecordOf<typeof TELEGRAM_STATUS>;
export const readTelegramStatus = recordReader("Telegram status", TELEGRAM_STATUS);

/** The link answer: the address the trader opens to start the bot. */
export function readTelegramLink(value: unknown): string {
  return fieldsOf(value, "Telegram link").str("url");
}
