// The one object every screen goes through for the web service, the Risk Guard's rules and the
// calendar. The store holds the window's; the desktop program's client (account/) and the
// simulated bridge's cloud each answer it. Every call rejects with the text the trader is shown.

import type { CloudLiveEvent } from "./cloudLive";
import { errorText } from "./errors";
import type { CalendarEvent, CloudProfile, CloudStatus, SignInOutcome, TelegramStatus } from "./cloudRecords";
import type { DisciplineRules, DisciplineRulesView, RiskRules, RiskRulesView } from "./rulesRecords";

/** The answers of the calls whose screens are not in this build: passed on as the service sent them. */
export type ServiceAnswer = unknown;

export interface DrawingSyncChanges {
  upserts: { id: string; symbol: string; data: unknown }[];
  deletes: string[];
}

export interface DrawingTemplateKey {
  tool: string;
  kind: string;
  name: string;
}

export interface CloudFacade {
  status(): Promise<CloudStatus>;
  login(apiUrl: string, email: string, password: string): Promise<SignInOutcome>;
  register(apiUrl: string, email: string, password: string, profile: Record<string, unknown>): Promise<SignInOutcome>;
  verifyEmail(apiUrl: string, email: string, code: string): Promise<CloudStatus>;
  resendVerification(apiUrl: string, email: string): Promise<void>;
  forgotPassword(apiUrl: string, email: string): Promise<void>;
  resetPassword(apiUrl: string, email: string, code: string, password: string): Promise<CloudStatus>;
  changePassword(currentPassword: string, newPassword: string): Promise<void>;
  profile(): Promise<CloudProfile>;
  setMarketingOptIn(optIn: boolean): Promise<CloudProfile>;
  logout(): Promise<void>;

  getRiskRules(): Promise<RiskRulesView>;
  /** `account` is the login of the view the form showed; null saves the default rules. */
  updateRiskRules(rules: RiskRules, account: number | null): Promise<RiskRulesView>;
  getDisciplineRules(): Promise<DisciplineRulesView>;
  updateDisciplineRules(rules: DisciplineRules, account: number | null): Promise<DisciplineRulesView>;
  resetMaxDrawdownLock(): Promise<void>;

  calendar(): Promise<CalendarEvent[]>;
  /** The mentor-sharing calls; community/ gives them their names and reads the answers. */
  mentor(action: string, arg: string | null, body: unknown): Promise<ServiceAnswer>;

  telegramStatus(): Promise<TelegramStatus>;
  /** The address that opens the bot with this account's start code. */
  telegramLink(): Promise<string>;
  telegramTest(): Promise<void>;
  telegramUnlink(): Promise<void>;

  listDrawingTemplates(): Promise<ServiceAnswer>;
  saveDrawingTemplate(template: DrawingTemplateKey & { style: unknown }): Promise<ServiceAnswer>;
  deleteDrawingTemplate(template: DrawingTemplateKey): Promise<void>;
  listDrawings(): Promise<ServiceAnswer>;
  syncDrawings(changes: DrawingSyncChanges): Promise<void>;

  analyticsSummary(query: { from?: string | null; to?: string | null; account?: number | null; tz?: string | null }): Promise<ServiceAnswer>;
  journalList(query: { from?: string | null; to?: string | null; account?: number | null }): Promise<ServiceAnswer>;
  journalSave(account: number, positionId: number, entry: unknown): Promise<ServiceAnswer>;
  journalImagesAll(): Promise<ServiceAnswer>;
  journalImage(id: string): Promise<Blob>;
  journalDeleteImage(id: string): Promise<void>;
  /** The backtests kept in the cloud, as the service summarises them. */
  backtestList(): Promise<ServiceAnswer>;
  /** One kept backtest in its cloud form; a missing one rejects with "(404)" in the message. */
  backtestGet(id: string): Promise<ServiceAnswer>;
  /** Creates or replaces the backtest kept under the id; "(404)" when the service keeps none. */
  backtestSave(id: string, session: unknown): Promise<ServiceAnswer>;
  /** "(404)" in the message means it was not there. */
  backtestDelete(id: string): Promise<void>;
  backtestJournalList(id: string): Promise<ServiceAnswer>;
  backtestJournalSave(id: string, positionId: number, entry: unknown): Promise<ServiceAnswer>;

  /** Hears the service's live events; returns the unsubscribe. */
  liveEvents(listener: (event: CloudLiveEvent) => void): () => void;
}

/** The Risk Guard's rules calls alone: what the simulated bridge's Risk Guard answers. */
export type RulesCalls = Pick<
  CloudFacade,
  "getRiskRules" | "updateRiskRules" | "getDisciplineRules" | "updateDisciplineRules" | "resetMaxDrawdownLock"
>;

const STATUS_PREFIX = /^Cloud API error \(\d+\):\s*/;

/** A failure as the account and community screens show it: without the service's status prefix. */
export function cleanCloudError(e: unknown): string {
  return errorText(e).replace(STATUS_PREFIX, "");
}

/** The cleaned text with its first letter in upper case, as the confirmation forms show it. */
export function cleanCloudErrorCapitalised(e: unknown): string {
  const text = cleanCloudError(e);
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** The type of an image's bytes, read from its first bytes. */
export function imageMime(bytes: Uint8Array): string {
  if (bytes.length >= 2 && bytes[0] === 0x89 && bytes[1] === 0x50) return "image/png";
  if (bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xd8) return "image/jpeg";
  if (bytes.length >= 12 && new TextDecoder("latin1").decode(bytes.subarray(8, 12)) === "WEBP") return "image/webp";
  return "application/octet-stream";
}
