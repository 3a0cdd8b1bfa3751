// The filters the review screens share: the date range, the account asked for, and the tag
// that says the figures come from the simulated bridge.

import { MOCK_KIND } from "../terminal/mock/mockTransport";
import { useTerminal } from "../terminal/react/storeContext";
import { bridgeLive } from "../terminal/store";

/** Every range reaches back this far at most. */
export const ALL_START = "2000-01-01T00:00:00Z";
const DAY_MS = 86_400_000;

/** The range's start as the service reads it: ISO text without milliseconds. */
export function rangeStart(days: number | null, nowMs: number): string {
  if (days === null) return ALL_START;
  return new Date(nowMs - days * DAY_MS).toISOString().replace(/\.\d{3}Z$/, "Z");
}

export interface RangeChoice<K extends string> {
  key: K;
  label: string;
  days: number | null;
}

export function RangeButtons<K extends string>({ choices, value, onChange }: { choices: readonly RangeChoice<K>[]; value: K; onChange: (k: K) => void }) {
  return (
    <div className="segmented" role="group" aria-label="Date range">
      {choices.map((c) => (
        <button key={c.key} type="button" aria-pressed={value === c.key} onClick={() => onChange(c.key)}>
          {c.label}
        </button>
      ))}
    </div>
  );
}

/** The login of the connected MetaTrader 5 account, or null. */
export function useConnectedLogin(): number | null {
  return useTerminal((s) => (bridgeLive(s) ? s.bridgeStatus.accountLogin : null));
}

export function useSimulated(): boolean {
  return useTerminal((s) => s.transport !== null && s.transport.kind === MOCK_KIND);
}

/**
 * The account select: "All accounts", the asked account when the list lacks it, then every
 * listed one. `extra` is written after a listed account's login (its trade count).
 */
export function AccountSelect({
  asked,
  accounts,
  onChange,
}: {
  asked: number;
  accounts: readonly { login: number; extra?: string }[];
  onChange: (login: number) => void;
}) {
  const missing = asked !== 0 && !accounts.some((a) => a.login === asked);
  return (
    <label className="an-account">
      MT5 account{" "}
      <select value={String(asked)} onChange={(e) => onChange(Number(e.target.value))} data-testid="account-select">
        <option value="0">All accounts</option>
        {missing && <option value={String(asked)}>#{asked}</option>}
        {accounts.map((a) => (
          <option key={a.login} value={String(a.login)}>
            #{a.login}
            {a.extra ?? ""}
          </option>
        ))}
      </select>
    </label>
  );
}
