// Where the trader's provider keys live: the desktop keyring through the shell, or this window's
// memory in a plain browser (a key left in local storage by an older version is taken into memory
// once and removed from storage).

import { aiKeyDelete, aiKeyGet, aiKeySet, insideShell } from "../shell/shell";
import type { AiProvider } from "./catalogue";

const memory = new Map<AiProvider, string>();
const migrated = new Set<AiProvider>();

const legacyKey = (provider: AiProvider) => `varnello:ai-key:${provider}`;

function takeLegacyKey(provider: AiProvider): void {
  if (migrated.has(provider)) return;
  migrated.add(provider);
  try {
    const stored = globalThis.localStorage.getItem(legacyKey(provider));
    if (stored !== null) {
      globalThis.localStorage.removeItem(legacyKey(provider));
      const key = stored.trim();
      if (key !== "" && !memory.has(provider)) memory.set(provider, key);
    }
  } catch {
    // No storage: nothing to take over.
  }
}

export async function loadAiKey(provider: AiProvider): Promise<string | null> {
  if (insideShell()) {
    const key = await aiKeyGet(provider);
    return key === null || key.trim() === "" ? null : key.trim();
  }
  takeLegacyKey(provider);
  return memory.get(provider) ?? null;
}

export async function saveAiKey(provider: AiProvider, key: string): Promise<void> {
  const trimmed = key.trim();
  if (insideShell()) {
    await aiKeySet(provider, trimmed);
    return;
  }
  if (trimmed === "") throw new Error("enter a valid API key");
  takeLegacyKey(provider);
  memory.set(provider, trimmed);
}

export async function removeAiKey(provider: AiProvider): Promise<void> {
  if (insideShell()) {
    await aiKeyDelete(provider);
    return;
  }
  takeLegacyKey(provider);
  memory.delete(provider);
}

/** Where the key is kept, as the key form names it. */
export function keyPlace(): string {
  return insideShell() ? "your computer's secure keychain" : "this browser window's memory until it closes";
}

/** A key as the panel shows it: its first 7 and last 4 characters, or only dots when short. */
export function maskKey(key: string): string {
  return key.length <= 12 ? "••••" : `${key.slice(0, 7)}…${key.slice(-4)}`;
}

/** Forgets the window's keys; tests of the browser form start from none. */
export function forgetKeysForTests(): void {
  memory.clear();
  migrated.clear();
}
