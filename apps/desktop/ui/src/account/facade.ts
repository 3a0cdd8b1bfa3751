// The account's cloud client inside the desktop program: each method of the facade is one IPC
// command, so the interface never holds a cloud token and never calls the web service itself.

import { invokeShell } from "../shell/shell";
import { IPC_COMMANDS } from "../shell/sharedConstants";
import { imageMime, type CloudFacade, type DrawingSyncChanges, type DrawingTemplateKey } from "../terminal/cloudFacade";
import type { CloudLiveBus, CloudLiveEvent } from "../terminal/cloudLive";
import {
  readCalendarEvents,
  readCloudProfile,
  readCloudStatus,
  readSignInOutcome,
  readTelegramLink,
  readTelegramStatus,
  type CalendarEvent,
  type CloudProfile,
  type CloudStatus,
  type SignInOutcome,
  type TelegramStatus,
} from "../terminal/cloudRecords";
import {
  RULES_UNREADABLE_TEXT,
  readDisciplineRulesView,
  readRiskRulesView,
  type DisciplineRules,
  type DisciplineRulesView,
  type RiskRules,
  type RiskRulesView,
} from "../terminal/rulesRecords";

export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

function readOrThrow<V>(value: unknown, read: (v: unknown) => V | null): V {
  const view = read(value);
  if (view === null) throw new Error(RULES_UNREADABLE_TEXT);
  return view;
}

const C = IPC_COMMANDS;

export class IpcCloudClient implements CloudFacade {
  constructor(
    private readonly bus: CloudLiveBus,
    private readonly invoke: Invoke = invokeShell,
  ) {}

  async status(): Promise<CloudStatus> {
    return readCloudStatus(await this.invoke(C.cloudStatus));
  }
  async login(apiUrl: string, email: string, password: string): Promise<SignInOutcome> {
    return readSignInOutcome(await this.invoke(C.cloudLogin, { apiUrl, email, password }));
  }
  async register(apiUrl: string, email: string, password: string, profile: Record<string, unknown>): Promise<SignInOutcome> {
    return readSignInOutcome(await this.invoke(C.cloudRegister, { apiUrl, email, password, profile }));
  }
  async verifyEmail(apiUrl: string, email: string, code: string): Promise<CloudStatus> {
    return readCloudStatus(await this.invoke(C.cloudVerifyEmail, { apiUrl, email, code }));
  }
  async resendVerification(apiUrl: string, email: string): Promise<void> {
    await this.invoke(C.cloudResendVerification, { apiUrl, email });
  }
  async forgotPassword(apiUrl: string, email: string): Promise<void> {
    await this.invoke(C.cloudForgotPassword, { apiUrl, email });
  }
  async resetPassword(apiUrl: string, email: string, code: string, password: string): Promise<CloudStatus> {
    return readCloudStatus(await this.invoke(C.cloudResetPassword, { apiUrl, email, code, password }));
  }
  async changePassword(currentPassword: string, newPassword: string): Promise<void> {
    await this.invoke(C.cloudChangePassword, { currentPassword, newPassword });
  }
  async profile(): Promise<CloudProfile> {
    return readCloudProfile(await this.invoke(C.cloudProfile));
  }
  async setMarketingOptIn(optIn: boolean): Promise<CloudProfile> {
    return readCloudProfile(await this.invoke(C.cloudSetMarketingOptIn, { optIn }));
  }
  async logout(): Promise<void> {
    await this.invoke(C.cloudLogout);
  }

  async getRiskRules(): Promise<RiskRulesView> {
    return readOrThrow(await this.invoke(C.getRiskRules), readRiskRulesView);
  }
  async updateRiskRules(rules: RiskRules, account: number | null): Promise<RiskRulesView> {
    return readOrThrow(await this.invoke(C.updateRiskRules, { rules, account }), readRiskRulesView);
  }
  async getDisciplineRules(): Promise<DisciplineRulesView> {
    return readOrThrow(await this.invoke(C.getDisciplineRules), readDisciplineRulesView);
  }
  async updateDisciplineRules(rules: DisciplineRules, account: number | null): Promise<DisciplineRulesView> {
    return readOrThrow(await this.invoke(C.updateDisciplineRules, { rules, account }), readDisciplineRulesView);
  }
  async resetMaxDrawdownLock(): Promise<void> {
    await this.invoke(C.resetMaxDrawdownLock);
  }

  async calendar(): Promise<CalendarEvent[]> {
    return readCalendarEvents(await this.invoke(C.cloudCalendar));
  }
  mentor(action: string, arg: string | null, body: unknown): Promise<unknown> {
    return this.invoke(C.cloudMentor, { action, arg, body: body ?? null });
  }

  async telegramStatus(): Promise<TelegramStatus> {
    return readTelegramStatus(await this.invoke(C.cloudTelegram, { action: "status" }));
  }
  async telegramLink(): Promise<string> {
    return readTelegramLink(await this.invoke(C.cloudTelegram, { action: "link" }));
  }
  async telegramTest(): Promise<void> {
    await this.invoke(C.cloudTelegram, { action: "test" });
  }
  async telegramUnlink(): Promise<void> {
    await this.invoke(C.cloudTelegram, { action: "unlink" });
  }

  listDrawingTemplates(): Promise<unknown> {
    return this.invoke(C.cloudDrawingTemplates);
  }
  saveDrawingTemplate(template: DrawingTemplateKey & { style: unknown }): Promise<unknown> {
    return this.invoke(C.cloudSaveDrawingTemplate, { template });
  }
  async deleteDrawingTemplate({ tool, kind, name }: DrawingTemplateKey): Promise<void> {
    await this.invoke(C.cloudDeleteDrawingTemplate, { tool, kind, name });
  }
  listDrawings(): Promise<unknown> {
    return this.invoke(C.cloudDrawings);
  }
  async syncDrawings({ upserts, deletes }: DrawingSyncChanges): Promise<void> {
    await this.invoke(C.cloudSyncDrawings, { upserts, deletes });
  }

  analyticsSummary(q: { from?: string | null; to?: string | null; account?: number | null; tz?: string | null }): Promise<unknown> {
    return this.invoke(C.cloudAnalyticsSummary, { from: q.from ?? null, to: q.to ?? null, account: q.account ?? null, tz: q.tz ?? null });
  }
  journalList(q: { from?: string | null; to?: string | null; account?: number | null }): Promise<unknown> {
    return this.invoke(C.cloudJournalList, { from: q.from ?? null, to: q.to ?? null, account: q.account ?? null });
  }
  journalSave(account: number, positionId: number, entry: unknown): Promise<unknown> {
    return this.invoke(C.cloudJournalSave, { account, positionId, entry });
  }
  journalImagesAll(): Promise<unknown> {
    return this.invoke(C.cloudJournalImagesAll);
  }
  async journalImage(id: string): Promise<Blob> {
    const answer = await this.invoke(C.cloudJournalImage, { id });
    const bytes = answer instanceof Uint8Array ? answer : answer instanceof ArrayBuffer ? new Uint8Array(answer) : null;
    if (bytes === null) throw new Error(`${C.cloudJournalImage} answered something that is not image bytes`);
    return new Blob([bytes as Uint8Array<ArrayBuffer>], { type: imageMime(bytes) });
  }
  async journalDeleteImage(id: string): Promise<void> {
    await this.invoke(C.cloudJournalDeleteImage, { id });
  }
  backtestList(): Promise<unknown> {
    return this.invoke(C.cloudBacktestList);
  }
  backtestGet(id: string): Promise<unknown> {
    return this.invoke(C.cloudBacktestGet, { id });
  }
  backtestSave(id: string, session: unknown): Promise<unknown> {
    return this.invoke(C.cloudBacktestSave, { id, session });
  }
  async backtestDelete(id: string): Promise<void> {
    await this.invoke(C.cloudBacktestDelete, { id });
  }
  backtestJournalList(id: string): Promise<unknown> {
    return this.invoke(C.cloudBacktestJournalList, { id });
  }
  backtestJournalSave(id: string, positionId: number, entry: unknown): Promise<unknown> {
    return this.invoke(C.cloudBacktestJournalSave, { id, positionId, entry });
  }

  liveEvents(listener: (event: CloudLiveEvent) => void): () => void {
    return this.bus.subscribe(listener);
  }
}
