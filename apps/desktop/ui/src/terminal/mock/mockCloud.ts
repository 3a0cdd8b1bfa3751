// The web service as the simulated bridge plays it, for demonstrations outside the desktop
// program: a sign-in, a calendar around today, a Telegram link, mentor sharing, chart drawings and
// drawing templates, the journal's notes and pictures and backtest notes, kept in this browser's storage under "varnello:mock-cloud:{kind}:{e-mail}".
// Any address with a password of 8 characters or more signs in; a new account confirms with the
// code 123456. The rules calls are the simulated Risk Guard's.

import { imageMime, type CloudFacade, type DrawingSyncChanges, type DrawingTemplateKey, type RulesCalls } from "../cloudFacade";
import type { CloudLiveBus, CloudLiveEvent } from "../cloudLive";
import type { CalendarEvent, CloudProfile, CloudStatus, SignInOutcome, TelegramStatus } from "../cloudRecords";
import type { ClosedDealItem } from "../protocol";
import { readStorage, removeStorage, writeStorage } from "../storage";

export const MOCK_CLOUD_PREFIX = "varnello:mock-cloud:";
export const MOCK_VERIFY_CODE = "123456";
const SESSION_KEY = `${MOCK_CLOUD_PREFIX}session`;
const NOT_FOUND = "Cloud API error (404): not found";
const SIGNED_OUT = "Sign in to Varnello Cloud to use this";

interface MockMentor {
  mentorId: string;
  handle: string;
  displayName: string;
  status: "pending" | "approved";
  sharing: boolean;
}

/** The mentors anyone can follow in the simulation. */
const DEMO_MENTORS: readonly Omit<MockMentor, "status">[] = [
  { mentorId: "m-trenddesk", handle: "TrendDesk", displayName: "Trend Desk", sharing: true },
  { mentorId: "m-goldnotes", handle: "GoldNotes", displayName: "Gold Notes", sharing: false },
];

/** A synchronous answer as the service's promise: a throw becomes the rejection. */
function settle<T>(fn: () => T): Promise<T> {
  try {
    return Promise.resolve(fn());
  } catch (e) {
    return Promise.reject(e instanceof Error ? e : new Error(String(e)));
  }
}

function fail(text: string): Promise<never> {
  return Promise.reject(new Error(text));
}

function sameTemplate(a: DrawingTemplateKey, b: DrawingTemplateKey): boolean {
  return a.tool === b.tool && a.kind === b.kind && a.name === b.name;
}

function readJson<T>(key: string, fallback: T): T {
  const text = readStorage(key);
  if (text === null) return fallback;
  try {
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

/** Events of the day before, today and the day after, at fixed hours UTC. */
export function mockCalendar(nowMs: number): CalendarEvent[] {
  const day = Math.floor(nowMs / 86_400_000) * 86_400_000;
  const at = (dayOffset: number, hour: number, minute = 30) => new Date(day + dayOffset * 86_400_000 + (hour * 60 + minute) * 60_000).toISOString();
  const brief = {
    affectedInstruments: ["EURUSD", "XAUUSD", "US500"],
    bullishScenario: "A stronger figure lifts the dollar and weighs on gold.",
    bearishScenario: "A weaker figure softens the dollar and lifts gold.",
    volatilityWarning: "Spreads widen for a few minutes around the release.",
    model: "claude-haiku-4-5",
    phase: "pre",
  };
  return [
    { id: "sim-1", title: "Retail Sales m/m", currency: "GBP", impact: "MEDIUM", eventTime: at(-1, 7, 0), actual: "0.4%", forecast: "0.2%", previous: "-0.1%", ai: null },
    { id: "sim-2", title: "CPI y/y", currency: "USD", impact: "HIGH", eventTime: at(0, 13), actual: "", forecast: "3.1%", previous: "3.2%", ai: brief },
    { id: "sim-3", title: "Crude Oil Inventories", currency: "USD", impact: "LOW", eventTime: at(0, 15), actual: "", forecast: "-1.2M", previous: "2.3M", ai: null },
    { id: "sim-4", title: "Main Refinancing Rate", currency: "EUR", impact: "HIGH", eventTime: at(1, 12, 15), actual: "", forecast: "4.25%", previous: "4.25%", ai: { ...brief, model: "gemini-2.5-flash-lite" } },
    { id: "sim-5", title: "Unemployment Rate", currency: "AUD", impact: "MEDIUM", eventTime: at(1, 0, 30), actual: "", forecast: "4.0%", previous: "4.1%", ai: null },
  ];
}

/** What the simulated cloud reads of the simulated bridge: its Risk Guard and its closed deals. */
export interface MockAccount extends RulesCalls {
  login: number;
  closedDeals(): ClosedDealItem[];
}

/** One closed trade as the analytics take it, in the shape of the statistics' input. */
export interface MockStatsTrade {
  side: "BUY" | "SELL";
  open: number;
  close: number;
  net: number;
  r: number | null;
  balanceBefore: number | null;
  symbol: string;
}

/** The service's summary of closed trades, computed by the interface's own statistics. */
export type MockSummarize = (trades: MockStatsTrade[], timeZone: string) => object;

/** A cloud journal picture as the service lists it. */
export interface MockJournalImage {
  id: string;
  account: number;
  positionId: number;
  kind: "entry" | "exit" | "manual";
  mime: string;
  createdAt: string;
}
type StoredMockImage = MockJournalImage & { size: number; bytes: number[] };

const iso = (sec: number) => new Date(sec * 1000).toISOString().replace(/\.\d{3}Z$/, "Z");

export class MockCloud implements CloudFacade {
  constructor(
    private readonly rules: MockAccount,
    private readonly bus: CloudLiveBus,
    private readonly now: () => number = Date.now,
    private readonly summarize: MockSummarize | null = null,
  ) {}

  private get email(): string | null {
    return readStorage(SESSION_KEY);
  }
  private key(kind: string, email: string): string {
    return `${MOCK_CLOUD_PREFIX}${kind}:${email}`;
  }
  private signedIn(): string {
    const email = this.email;
    if (email === null) throw new Error(SIGNED_OUT);
    return email;
  }
  private statusOf(email: string | null): CloudStatus {
    if (email === null) return { connected: false, syncedTrades: 0 };
    return { connected: true, email, apiUrl: "simulated", lastSyncAt: Math.floor(this.now() / 1000), syncedTrades: 0 };
  }
  private signIn(email: string): CloudStatus {
    writeStorage(SESSION_KEY, email);
    this.bus.publish({ event: "up" });
    return this.statusOf(email);
  }

  status(): Promise<CloudStatus> {
    return Promise.resolve(this.statusOf(this.email));
  }
  login(_apiUrl: string, email: string, password: string): Promise<SignInOutcome> {
    const address = email.trim();
    if (!address.includes("@") || password.length < 8) return fail("Cloud API error (401): Invalid email or password");
    if (readStorage(this.key("unverified", address)) === "1") return Promise.resolve({ kind: "verifyEmail", email: address });
    return Promise.resolve({ kind: "signedIn", status: this.signIn(address) });
  }
  register(_apiUrl: string, email: string, password: string, profile: Record<string, unknown>): Promise<SignInOutcome> {
    if (password.length < 8) return fail("Cloud API error (400): Password must be at least 8 characters");
    writeStorage(this.key("unverified", email), "1");
    writeStorage(this.key("profile", email), JSON.stringify({ marketingOptIn: profile["marketingOptIn"] === true }));
    return Promise.resolve({ kind: "verifyEmail", email });
  }
  verifyEmail(_apiUrl: string, email: string, code: string): Promise<CloudStatus> {
    if (code !== MOCK_VERIFY_CODE) return fail("Cloud API error (400): invalid or expired code");
    writeStorage(this.key("unverified", email), "0");
    return Promise.resolve(this.signIn(email));
  }
  resendVerification(): Promise<void> {
    return Promise.resolve();
  }
  forgotPassword(): Promise<void> {
    return Promise.resolve();
  }
  resetPassword(_apiUrl: string, email: string, code: string): Promise<CloudStatus> {
    if (code !== MOCK_VERIFY_CODE) return fail("Cloud API error (400): invalid or expired code");
    return Promise.resolve(this.signIn(email.trim()));
  }
  changePassword(currentPassword: string): Promise<void> {
    this.signedIn();
    return currentPassword.length < 8 ? fail("Cloud API error (400): current password is wrong") : Promise.resolve();
  }
  profile(): Promise<CloudProfile> {
    return settle(() => this.profileNow());
  }
  private profileNow(): CloudProfile {
    return readJson(this.key("profile", this.signedIn()), { marketingOptIn: false });
  }
  setMarketingOptIn(optIn: boolean): Promise<CloudProfile> {
    return settle(() => this.setMarketingOptInNow(optIn));
  }
  private setMarketingOptInNow(optIn: boolean): CloudProfile {
    const profile = { marketingOptIn: optIn };
    writeStorage(this.key("profile", this.signedIn()), JSON.stringify(profile));
    return profile;
  }
  logout(): Promise<void> {
    removeStorage(SESSION_KEY);
    this.bus.publish({ event: "down" });
    return Promise.resolve();
  }

  getRiskRules = () => this.rules.getRiskRules();
  updateRiskRules: RulesCalls["updateRiskRules"] = (rules, account) => this.rules.updateRiskRules(rules, account);
  getDisciplineRules = () => this.rules.getDisciplineRules();
  updateDisciplineRules: RulesCalls["updateDisciplineRules"] = (rules, account) => this.rules.updateDisciplineRules(rules, account);
  resetMaxDrawdownLock = () => this.rules.resetMaxDrawdownLock();

  calendar(): Promise<CalendarEvent[]> {
    return settle(() => this.calendarNow());
  }
  private calendarNow(): CalendarEvent[] {
    this.signedIn();
    return mockCalendar(this.now());
  }

  telegramStatus(): Promise<TelegramStatus> {
    return settle(() => this.telegramStatusNow());
  }
  private telegramStatusNow(): TelegramStatus {
    const linked = readStorage(this.key("telegram", this.signedIn())) === "1";
    return linked ? { enabled: true, linked, chatName: "Demo chat", botUsername: "varnello_bot" } : { enabled: true, linked, botUsername: "varnello_bot" };
  }
  telegramLink(): Promise<string> {
    return settle(() => this.telegramLinkNow());
  }
  private telegramLinkNow(): string {
    // The simulated chat presses Start at once.
    writeStorage(this.key("telegram", this.signedIn()), "1");
    return "https://t.me/varnello_bot?start=demo";
  }
  telegramTest(): Promise<void> {
    return settle(() => this.telegramTestNow());
  }
  private telegramTestNow(): void {
    if (readStorage(this.key("telegram", this.signedIn())) !== "1") throw new Error("Cloud API error (400): Link Telegram first");
  }
  telegramUnlink(): Promise<void> {
    return settle(() => this.telegramUnlinkNow());
  }
  private telegramUnlinkNow(): void {
    writeStorage(this.key("telegram", this.signedIn()), "0");
  }

  mentor(action: string, arg: string | null, body: unknown): Promise<unknown> {
    return settle(() => this.mentorNow(action, arg, body));
  }
  private mentorNow(action: string, arg: string | null, body: unknown): unknown {
    const email = this.signedIn();
    const profileKey = this.key("mentor", email);
    const followingKey = this.key("following", email);
    const following = readJson<MockMentor[]>(followingKey, []);
    const input = (typeof body === "object" && body !== null ? body : {}) as Record<string, unknown>;
    switch (action) {
      case "get":
        return { mentor: readJson(profileKey, null) };
      case "save": {
        const old = readJson<Record<string, unknown> | null>(profileKey, null);
        const mentor = { followers: 0, pending: 0, paused: false, autoApprove: true, ...old, ...input };
        writeStorage(profileKey, JSON.stringify(mentor));
        return { mentor };
      }
      case "delete":
        writeStorage(profileKey, "null");
        return {};
      case "check_handle": {
        const taken = DEMO_MENTORS.some((m) => m.handle.toLowerCase() === (arg ?? "").toLowerCase());
        return { handle: arg, valid: true, available: !taken, reason: taken ? "That handle is taken." : null };
      }
      case "suggest_handle":
        return { handle: `${(arg ?? "").replace(/[^A-Za-z0-9_]/g, "").slice(0, 12) || "Trader"}${Math.floor(this.now() % 1000)}` };
      case "followers":
        return { followers: [], total: 0 };
      case "approve":
      case "remove_follower":
        return {};
      case "following":
        return { mentors: following };
      case "follow": {
        const found = DEMO_MENTORS.find((m) => m.handle.toLowerCase() === (arg ?? "").toLowerCase());
        if (!found) throw new Error("Cloud API error (404): No mentor with that handle");
        const mentor: MockMentor = { ...found, status: "approved" };
        writeStorage(followingKey, JSON.stringify([...following.filter((m) => m.mentorId !== mentor.mentorId), mentor]));
        return { mentor };
      }
      case "unfollow":
        writeStorage(followingKey, JSON.stringify(following.filter((m) => m.mentorId !== arg)));
        return {};
      case "feed":
        return { mentors: following.filter((m) => m.status === "approved").map((m) => ({ mentorId: m.mentorId, cursor: 1, sharing: m.sharing, full: false, drawings: [], removed: [] })) };
      default:
        throw new Error(NOT_FOUND);
    }
  }

  // The account's chart drawings and drawing templates, as the service keeps them: by id, and by
  // tool, kind and name.
  listDrawingTemplates(): Promise<unknown> {
    return settle(() => readJson<unknown[]>(this.key("templates", this.signedIn()), []));
  }
  saveDrawingTemplate(template: DrawingTemplateKey & { style: unknown }): Promise<unknown> {
    return settle(() => {
      const key = this.key("templates", this.signedIn());
      const saved = { tool: template.tool, kind: template.kind, name: template.name, style: template.style };
      writeStorage(key, JSON.stringify([...readJson<DrawingTemplateKey[]>(key, []).filter((t) => !sameTemplate(t, template)), saved]));
      return saved;
    });
  }
  deleteDrawingTemplate(template: DrawingTemplateKey): Promise<void> {
    return settle(() => {
      const key = this.key("templates", this.signedIn());
      writeStorage(key, JSON.stringify(readJson<DrawingTemplateKey[]>(key, []).filter((t) => !sameTemplate(t, template))));
    });
  }
  listDrawings(): Promise<unknown> {
    return settle(() => readJson<unknown[]>(this.key("drawings", this.signedIn()), []));
  }
  syncDrawings({ upserts, deletes }: DrawingSyncChanges): Promise<void> {
    return settle(() => {
      const key = this.key("drawings", this.signedIn());
      const gone = new Set([...deletes, ...upserts.map((u) => u.id)]);
      const kept = readJson<{ id: string }[]>(key, []).filter((d) => !gone.has(d.id));
      writeStorage(key, JSON.stringify([...kept, ...upserts.map(({ id, symbol, data }) => ({ id, symbol, data }))]));
    });
  }

  // The simulated account's closed deals are the journal and the analytics; the notes are kept
  // per e-mail. The simulation keeps no backtests: the service's answer for a store it does not
  // offer (below).
  /** The account's deals closed in the range, newest first. */
  private dealsIn(q: { from?: string | null; to?: string | null; account?: number | null }): ClosedDealItem[] {
    const from = q.from ? Date.parse(q.from) / 1000 : -Infinity;
    const to = q.to ? Date.parse(q.to) / 1000 : Infinity;
    if (q.account && q.account !== this.rules.login) return [];
    return this.rules
      .closedDeals()
      .filter((d) => d.closeTime >= from && d.closeTime <= to)
      .sort((a, b) => b.closeTime - a.closeTime);
  }

  analyticsSummary(q: { from?: string | null; to?: string | null; account?: number | null; tz?: string | null }): Promise<unknown> {
    return settle(() => {
      this.signedIn();
      if (this.summarize === null) throw new Error(NOT_FOUND);
      const trades = this.dealsIn(q)
        .reverse()
        .map((d) => ({ side: d.side, open: d.openTime, close: d.closeTime, net: d.netProfit, r: null, balanceBefore: d.balanceAfter > 0 ? d.balanceAfter - d.netProfit : null, symbol: d.symbol }));
      const count = this.rules.closedDeals().length;
      return { ...this.summarize(trades, q.tz ?? "UTC"), accounts: count > 0 ? [{ login: this.rules.login, trades: count }] : [], account: q.account ?? 0 };
    });
  }
  journalList(q: { from?: string | null; to?: string | null; account?: number | null }): Promise<unknown> {
    return settle(() => {
      const entries = readJson<Record<string, unknown>>(this.key("journal", this.signedIn()), {});
      const login = this.rules.login;
      return {
        items: this.dealsIn(q).map((d) => ({
          trade: { ...d, mt5AccountLogin: login, openTime: iso(d.openTime), closeTime: iso(d.closeTime) },
          entry: entries[`${login}:${d.positionId}`] ?? null,
          images: [],
        })),
        setups: [],
      };
    });
  }
  journalSave(account: number, positionId: number, entry: unknown): Promise<unknown> {
    return settle(() => {
      const key = this.key("journal", this.signedIn());
      const saved = { ...(typeof entry === "object" && entry !== null ? entry : {}), account, positionId, updatedAt: new Date(this.now()).toISOString() };
      writeStorage(key, JSON.stringify({ ...readJson<Record<string, unknown>>(key, {}), [`${account}:${positionId}`]: saved }));
      return saved;
    });
  }

  // Pictures an older build left in the cloud journal, kept with their bytes as numbers; the
  // journal moves them to this computer and deletes them here.
  /** Puts a picture into the signed-in account's cloud journal, as an older build did. */
  keepJournalImage(image: MockJournalImage, bytes: Uint8Array): void {
    const key = this.key("journal-images", this.signedIn());
    writeStorage(key, JSON.stringify([...readJson<StoredMockImage[]>(key, []), { ...image, size: bytes.length, bytes: [...bytes] }]));
  }
  private images(): StoredMockImage[] {
    return readJson<StoredMockImage[]>(this.key("journal-images", this.signedIn()), []);
  }
  journalImagesAll(): Promise<unknown> {
    // The desktop client answers the service's member `items`, the list itself.
    return settle(() => this.images().map(({ bytes: _, ...image }) => image));
  }
  journalImage(id: string): Promise<Blob> {
    return settle(() => {
      const found = this.images().find((i) => i.id === id);
      if (!found) throw new Error(NOT_FOUND);
      const bytes = new Uint8Array(found.bytes);
      return new Blob([bytes], { type: imageMime(bytes) });
    });
  }
  journalDeleteImage(id: string): Promise<void> {
    return settle(() => {
      const rest = this.images().filter((i) => i.id !== id);
      writeStorage(this.key("journal-images", this.signedIn()), JSON.stringify(rest));
    });
  }
  backtestList = () => fail(NOT_FOUND);
  backtestGet = () => fail(NOT_FOUND);
  backtestSave = () => fail(NOT_FOUND);
  backtestDelete = () => fail(NOT_FOUND);
  // The notes on a backtest's trades, per e-mail and session.
  backtestJournalList(id: string): Promise<unknown> {
    return settle(() => Object.values(readJson<Record<string, unknown>>(this.key(`backtest-journal:${id}`, this.signedIn()), {})));
  }
  backtestJournalSave(id: string, positionId: number, entry: unknown): Promise<unknown> {
    return settle(() => {
      const key = this.key(`backtest-journal:${id}`, this.signedIn());
      const saved = { ...(typeof entry === "object" && entry !== null ? entry : {}), positionId, updatedAt: new Date(this.now()).toISOString() };
      writeStorage(key, JSON.stringify({ ...readJson<Record<string, unknown>>(key, {}), [String(positionId)]: saved }));
      return saved;
    });
  }

  liveEvents(listener: (event: CloudLiveEvent) => void): () => void {
    return this.bus.subscribe(listener);
  }
}
