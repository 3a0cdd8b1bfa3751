// The setups the trader can ask for, with their names and descriptions.

import type { SetupKind } from "./scan/types";

export type SetupChoice = SetupKind | "AUTO";

export const SETUP_CHOICES: readonly { kind: SetupChoice; name: string; description: string }[] = [
  { kind: "SMC", name: "Smart Money Concepts", description: "Break of structure, change of character, order blocks, liquidity sweeps." },
  { kind: "ICT", name: "ICT", description: "Fair value gaps, optimal trade entry, kill zones, premium and discount." },
  { kind: "SUPPLY_DEMAND", name: "Supply & Demand", description: "Fresh zones where price left with momentum, traded on first return." },
  { kind: "TRENDLINE", name: "Trendline", description: "Breaks and retests of trendlines drawn through swing points." },
  { kind: "AUTO", name: "I don't know", description: "Every setup is tested on this chart and the AI picks the best one." },
];

export function setupName(kind: SetupKind): string {
  return SETUP_CHOICES.find((c) => c.kind === kind)?.name ?? kind;
}

export function isSetupChoice(value: unknown): value is SetupChoice {
  return SETUP_CHOICES.some((c) => c.kind === value);
}
