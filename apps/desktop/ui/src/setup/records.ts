// What the desktop program answers to the MetaTrader 5 set-up commands, read strictly: an
// answer with a wrong kind or a missing key is refused whole.

import { MessageReadError, recordFields as f, recordReader, type FieldTable, type RecordOf } from "../terminal/protocol";

const MT5_INSTALLATION = {
  id: f.str,
  dataDir: f.str,
  installDir: f.str,
  name: f.str,
  // Absent until the terminal has been logged in once.
  login: f.omittedInt,
  server: f.omittedStr,
  running: f.bool,
  eaInstalled: f.bool,
  eaUpToDate: f.bool,
  eaAttached: f.bool,
  eaWebReady: f.bool,
  wine: f.bool,
  // Whether Connect has the terminal's MetaEditor compile the carried source.
  eaCompiles: f.bool,
} satisfies FieldTable;
export type Mt5Installation = RecordOf<typeof MT5_INSTALLATION>;
export const readMt5Installation = recordReader("Mt5Installation", MT5_INSTALLATION);

export function readMt5Installations(value: unknown): Mt5Installation[] {
  if (!Array.isArray(value)) throw new MessageReadError("installations: expected a list");
  return value.map((item, i) => readMt5Installation(item, `Mt5Installation[${i}]`));
}

export const CONNECT_OUTCOMES = ["started", "restarted", "alreadyRunning", "installed"] as const;
export type ConnectOutcome = (typeof CONNECT_OUTCOMES)[number];

export function readConnectOutcome(value: unknown): ConnectOutcome {
  if (typeof value !== "string" || !(CONNECT_OUTCOMES as readonly string[]).includes(value)) {
    throw new MessageReadError(`ConnectOutcome: expected one of ${CONNECT_OUTCOMES.join(", ")}, got ${typeof value === "string" ? `\`${value}\`` : typeof value}`);
  }
  return value as ConnectOutcome;
}

function readText(value: unknown, what: string): string {
  if (typeof value !== "string") throw new MessageReadError(`${what}: expected a string`);
  return value;
}

const MT5_DIAGNOSIS = {
  hints: f.listOf(readText),
  bundledEaVersion: f.str,
} satisfies FieldTable;
export type Mt5Diagnosis = RecordOf<typeof MT5_DIAGNOSIS>;
export const readMt5Diagnosis = recordReader("Mt5Diagnosis", MT5_DIAGNOSIS);

/** The path the desktop program saved the Expert Advisor file to. */
export function readSavedPath(value: unknown): string {
  if (typeof value !== "string" || value === "") throw new MessageReadError("save_bridge_ea: expected the saved file's path");
  return value;
}
