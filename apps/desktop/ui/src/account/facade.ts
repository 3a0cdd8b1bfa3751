// The account's cloud client inside the desktop program: each method of the facade is one IPC
// command, so the interface never holds a cloud token. Outside it the simulated bridge answers
// the same calls.

import { invokeShell } from "../shell/shell";
import { IPC_COMMANDS } from "../shell/sharedConstants";
import type { CloudFacade } from "../terminal/cloudFacade";
import {
  RULES_UNREADABLE_TEXT,
  readDisciplineRulesView,
  readRiskRulesView,
  type DisciplineRules,
  type DisciplineRulesView,
  type RiskRules,
  type RiskRulesView,
} from "../terminal/rulesRecords";

// The program's backtest commands; their names join the shared table with the commands.
const BACKTEST_COMMANDS = {
  list: "cloud_backtest_list",
  get: "cloud_backtest_get",
  save: "cloud_backtest_save",
  delete: "cloud_backtest_delete",
} as const;

function readOrThrow<V>(value: unknown, read: (v: unknown) => V | null): V {
  const view = read(value);
  if (view === null) throw new Error(RULES_UNREADABLE_TEXT);
  return view;
}

export class IpcCloudClient implements CloudFacade {
  async getRiskRules(): Promise<RiskRulesView> {
    return readOrThrow(await invokeShell(IPC_COMMANDS.getRiskRules), readRiskRulesView);
  }
  async updateRiskRules(rules: RiskRules, account: number | null): Promise<RiskRulesView> {
    return readOrThrow(await invokeShell(IPC_COMMANDS.updateRiskRules, { rules, account }), readRiskRulesView);
  }
  async getDisciplineRules(): Promise<DisciplineRulesView> {
    return readOrThrow(await invokeShell(IPC_COMMANDS.getDisciplineRules), readDisciplineRulesView);
  }
  async updateDisciplineRules(rules: DisciplineRules, account: number | null): Promise<DisciplineRulesView> {
    return readOrThrow(await invokeShell(IPC_COMMANDS.updateDisciplineRules, { rules, account }), readDisciplineRulesView);
  }
  async resetMaxDrawdownLock(): Promise<void> {
    await invokeShell(IPC_COMMANDS.resetMaxDrawdownLock);
  }
  backtestList(): Promise<unknown> {
    return invokeShell(BACKTEST_COMMANDS.list);
  }
  backtestGet(id: string): Promise<unknown> {
    return invokeShell(BACKTEST_COMMANDS.get, { id });
  }
  backtestSave(id: string, session: unknown): Promise<unknown> {
    return invokeShell(BACKTEST_COMMANDS.save, { id, session });
  }
  async backtestDelete(id: string): Promise<void> {
    await invokeShell(BACKTEST_COMMANDS.delete, { id });
  }
}
