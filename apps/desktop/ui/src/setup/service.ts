// Who does the MetaTrader 5 set-up for the dialog: the desktop program through its commands,
// or the simulated one beside the simulated bridge. Outside both there is none, and the
// dialog only explains where set-up is available.

import { createContext, useContext } from "react";
import { mt5Connect, mt5Diagnose, mt5Installations, saveBridgeEa } from "../shell/shell";
import type { ConnectOutcome, Mt5Diagnosis, Mt5Installation } from "./records";

export interface Mt5SetupService {
  installations(): Promise<Mt5Installation[]>;
  connect(id: string, restart: boolean): Promise<ConnectOutcome>;
  diagnose(id: string): Promise<Mt5Diagnosis>;
  saveBridgeEa(): Promise<string>;
}

export const shellSetup: Mt5SetupService = {
  installations: mt5Installations,
  connect: mt5Connect,
  diagnose: mt5Diagnose,
  saveBridgeEa,
};

export const SetupServiceContext = createContext<Mt5SetupService | null>(null);

export function useSetupService(): Mt5SetupService | null {
  return useContext(SetupServiceContext);
}

/** Set-up runs in a Linux desktop: the trader attaches BridgeEA to a chart under Wine. */
export function isLinuxAgent(userAgent: string): boolean {
  return userAgent.includes("Linux") && !userAgent.includes("Android");
}
