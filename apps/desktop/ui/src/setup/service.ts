// Who does the MetaTrader 5 set-up for the dialog: the desktop program through its commands,
// or the simulated one beside the simulated bridge. Outside both there is none, and the
// dialog only explains where set-up is available.

import { createContext, useContext } from "react";
import { invokeShell } from "../shell/shell";
import { IPC_COMMANDS } from "../shell/sharedConstants";
import {
  readConnectOutcome,
  readMt5Diagnosis,
  readMt5Installations,
  readSavedPath,
  type ConnectOutcome,
  type Mt5Diagnosis,
  type Mt5Installation,
} from "./records";

export interface Mt5SetupService {
  installations(): Promise<Mt5Installation[]>;
  connect(id: string, restart: boolean): Promise<ConnectOutcome>;
  diagnose(id: string): Promise<Mt5Diagnosis>;
  saveBridgeEa(): Promise<string>;
}

// The desktop program's set-up commands: it finds the terminals, installs BridgeEA and reads
// the terminals' journals.

/** The MetaTrader 5 installations the desktop program finds on this computer. */
export async function mt5Installations(): Promise<Mt5Installation[]> {
  return readMt5Installations(await invokeShell(IPC_COMMANDS.mt5Installations));
}

/** Installs BridgeEA into the installation and, where the program reaches it, (re)starts the terminal. */
export async function mt5Connect(id: string, restart: boolean): Promise<ConnectOutcome> {
  return readConnectOutcome(await invokeShell(IPC_COMMANDS.mt5Connect, { id, restart }));
}

/** What the installation's journals say keeps BridgeEA from connecting. */
export async function mt5Diagnose(id: string): Promise<Mt5Diagnosis> {
  return readMt5Diagnosis(await invokeShell(IPC_COMMANDS.mt5Diagnose, { id }));
}

/** Saves the carried BridgeEA.ex5 for a set-up by hand; resolves with its path. */
export async function saveBridgeEa(): Promise<string> {
  return readSavedPath(await invokeShell(IPC_COMMANDS.saveBridgeEa));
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
