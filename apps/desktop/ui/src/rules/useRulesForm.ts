// The state both rules forms share: the rules being edited, the view they came from, and the
// line under Save. The form loads when shown and again whenever the connected account changes.
import { useCallback, useEffect, useState } from "react";
import { useTerminal } from "../terminal/react/storeContext";
import { errorText } from "../terminal/errors";
import type { CloudFacade } from "../terminal/cloudFacade";
import { savedMessage, type RulesForm } from "./formTexts";
import type { RulesView } from "../terminal/rulesRecords";

export interface RulesFormCalls<R> {
  load(cloud: CloudFacade): Promise<RulesView<R>>;
  save(cloud: CloudFacade, rules: R, account: number | null): Promise<RulesView<R>>;
}

export function useConnectedLogin(): number | null {
  return useTerminal((s) => s.bridgeStatus.accountLogin ?? s.account?.login ?? null);
}

export function useRulesForm<R extends object>(kind: RulesForm, start: R, calls: RulesFormCalls<R>, keep: (view: RulesView<R>) => void) {
  const cloud = useTerminal((s) => s.cloud);
  const signedIn = useTerminal((s) => s.cloudStatus?.connected === true);
  const login = useConnectedLogin();
  const [rules, setRules] = useState<R>(start);
  const [pending, setPending] = useState<R | null>(null);
  // The rules in force while looser ones wait: what each changed field says holds until then.
  const [inForce, setInForce] = useState<R | null>(null);
  const [account, setAccount] = useState<number | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    if (cloud === null) return;
    let current = true;
    calls.load(cloud).then(
      (view) => {
        if (!current) return;
        setRules(view.pendingRules ?? view.rules);
        setPending(view.pendingRules);
        setInForce(view.rules);
        setAccount(view.accountLogin);
        setMessage(null);
        setLoaded(true);
        keep(view);
      },
      (e: unknown) => {
        // The Risk Guard form stays quiet: the top bar already says when rules cannot be read.
        if (current && kind === "discipline") setMessage(errorText(e));
      },
    );
    return () => {
      current = false;
    };
    // `calls` and `keep` are fixed for the form; a new login or facade loads again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [cloud, login]);

  const save = useCallback(() => {
    if (cloud === null) return;
    setMessage(null);
    setSaving(true);
    calls.save(cloud, rules, account).then(
      (view) => {
        setPending(view.pendingRules);
        setInForce(view.rules);
        setAccount(view.accountLogin);
        keep(view);
        setMessage(savedMessage(kind, signedIn, view.accountLogin, view.pendingRules !== null));
        setSaving(false);
      },
      (e: unknown) => {
        setMessage(errorText(e));
        setSaving(false);
      },
    );
  }, [cloud, calls, rules, account, keep, kind, signedIn]);

  const edit = useCallback(<K extends keyof R>(key: K, value: R[K]) => setRules((r) => ({ ...r, [key]: value })), []);

  /** The value in force of a rule whose looser value waits for the next broker day, else null. */
  const heldBack = useCallback(
    <K extends keyof R>(key: K): R[K] | null => {
      if (pending === null || inForce === null) return null;
      return pending[key] !== inForce[key] ? inForce[key] : null;
    },
    [pending, inForce],
  );

  return { rules, edit, pending, heldBack, account, message, canSave: cloud !== null && loaded && !saving, save };
}
