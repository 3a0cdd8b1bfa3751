// The top bar's cloud account control and its panel: sign in, create an account, confirm the
// e-mail, reset or change the password, the marketing choice and sign out. Every call goes
// through the window's cloud facade; the desktop program keeps the sign-in, so nothing here
// stores a password or token.

import { useEffect, useRef, useState, type SyntheticEvent, type ReactNode } from "react";
import { cleanCloudErrorCapitalised, type CloudFacade } from "../terminal/cloudFacade";
import type { CloudProfile } from "../terminal/cloudRecords";
import { errorText } from "../terminal/errors";
import { useTerminal, useTerminalStore } from "../terminal/react/storeContext";
import { formatDateTime, utcToDisplay } from "../terminal/timeModel";
import { useTimeContext } from "../chart";
import { cloudApiUrl } from "./apiAddress";
import { rememberApiUrl, type FormContext, type SignedOutView } from "./formContext";
import { SignUpForm } from "./SignUpForm";
import { codeDigits, lastSyncText, passwordProblem, PASSWORD_MIN } from "./signUp";
import { RESEND_SECONDS, resendLabel, useCountdown } from "./useCountdown";

const NEW_CODE_TEXT = "A new code is on its way. Codes before it no longer work.";
const SHORT_NEW_PASSWORD = "Use at least 8 characters for the new password.";

export function CodeField({ value, onChange, id }: { value: string; onChange: (code: string) => void; id: string }) {
  return (
    <label className="field" htmlFor={id}>
      <span>6-digit code</span>
      <input
        id={id}
        value={value}
        placeholder="000000"
        inputMode="numeric"
        autoComplete="one-time-code"
        onChange={(e) => onChange(codeDigits(e.target.value))}
      />
    </label>
  );
}

function ResendLink({ left, onResend, disabled }: { left: number; onResend: () => void; disabled: boolean }) {
  return (
    <button type="button" className="link" disabled={left > 0 || disabled} onClick={onResend}>
      {resendLabel(left)}
    </button>
  );
}

function BackToSignIn({ ctx }: { ctx: FormContext }) {
  return (
    <button type="button" className="link" onClick={() => ctx.show("signin")}>
      Back to sign in
    </button>
  );
}

function SignInForm({ ctx, email, setEmail }: { ctx: FormContext; email: string; setEmail: (email: string) => void }) {
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(null);
  const terminal = useTerminalStore();
  const refreshCloudStatus = () => terminal.getState().refreshCloudStatus();
  const submit = async (e: SyntheticEvent) => {
    e.preventDefault();
    setError(null);
    ctx.setBusy(true);
    rememberApiUrl(ctx.apiUrl);
    try {
      const outcome = await ctx.cloud.login(ctx.apiUrl.trim(), email, password);
      setPassword("");
      if (outcome.kind === "verifyEmail") ctx.show("verify", outcome.email);
      else await refreshCloudStatus();
    } catch (err) {
      setPassword("");
      setError(errorText(err));
    } finally {
      ctx.setBusy(false);
    }
  };
  return (
    <form className="form account-form" onSubmit={(e) => void submit(e)} data-testid="cloud-signin">
      <label className="field">
        <span>Email</span>
        <input type="email" autoComplete="username" value={email} onChange={(e) => setEmail(e.target.value)} />
      </label>
      <label className="field">
        <span>Password</span>
        <input type="password" autoComplete="current-password" value={password} onChange={(e) => setPassword(e.target.value)} />
      </label>
      <button type="button" className="link" onClick={() => ctx.show("forgot")}>
        Forgot password?
      </button>
      {error !== null && <p className="error">{error}</p>}
      <button type="submit" className="primary" disabled={ctx.busy}>
        {ctx.busy ? "Signing in…" : "Sign in"}
      </button>
      <p className="note">Your password is used once to issue a device token for this desktop and is not stored.</p>
      <p className="note">
        New to Varnello?{" "}
        <button type="button" className="link" onClick={() => ctx.show("signup")}>
          Create an account
        </button>
      </p>
    </form>
  );
}

function VerifyForm({ ctx, email }: { ctx: FormContext; email: string }) {
  const [code, setCode] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const lastSent = useRef<string | null>(null);
  const countdown = useCountdown(RESEND_SECONDS);
  const verify = async (value: string) => {
    lastSent.current = value;
    setError(null);
    ctx.setBusy(true);
    try {
      await ctx.cloud.verifyEmail(ctx.apiUrl.trim(), email, value);
      ctx.finish();
    } catch (err) {
      setError(cleanCloudErrorCapitalised(err));
    } finally {
      ctx.setBusy(false);
    }
  };
  const change = (value: string) => {
    setCode(value);
    if (value.length === 6 && value !== lastSent.current) void verify(value);
  };
  const resend = async () => {
    setError(null);
    try {
      await ctx.cloud.resendVerification(ctx.apiUrl.trim(), email);
      countdown.start();
      setCode("");
      setNotice(NEW_CODE_TEXT);
    } catch (err) {
      setError(cleanCloudErrorCapitalised(err));
    }
  };
  return (
    <form
      className="form account-form"
      data-testid="cloud-verify"
      onSubmit={(e) => {
        e.preventDefault();
        void verify(code);
      }}
    >
      <h3>Confirm your email</h3>
      <p className="note">
        We sent a 6-digit code to <b>{email}</b>. Enter it to finish. It can take a minute to arrive; check spam too.
      </p>
      <CodeField id="cloud-verify-code" value={code} onChange={change} />
      {notice !== null && <p className="note">{notice}</p>}
      {error !== null && <p className="error">{error}</p>}
      <button type="submit" className="primary" disabled={ctx.busy || code.length !== 6}>
        {ctx.busy ? "Confirming…" : "Confirm email"}
      </button>
      <ResendLink left={countdown.left} disabled={ctx.busy} onResend={() => void resend()} />
      <BackToSignIn ctx={ctx} />
    </form>
  );
}

function ForgotForm({ ctx, initialEmail }: { ctx: FormContext; initialEmail: string }) {
  const [step, setStep] = useState<"email" | "reset">("email");
  const [email, setEmail] = useState(initialEmail);
  const [code, setCode] = useState("");
  const [password, setPassword] = useState("");
  const [repeat, setRepeat] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const countdown = useCountdown(0);
  const sendCode = async (resend: boolean) => {
    setError(null);
    ctx.setBusy(true);
    try {
      await ctx.cloud.forgotPassword(ctx.apiUrl.trim(), email.trim());
      countdown.start();
      if (resend) {
        setCode("");
        setNotice(NEW_CODE_TEXT);
      } else setStep("reset");
    } catch (err) {
      setError(cleanCloudErrorCapitalised(err));
    } finally {
      ctx.setBusy(false);
    }
  };
  const reset = async (e: SyntheticEvent) => {
    e.preventDefault();
    const problem = passwordProblem(password, SHORT_NEW_PASSWORD) ?? (password !== repeat ? "The two passwords don't match." : null);
    if (problem !== null) {
      setError(problem);
      return;
    }
    setError(null);
    ctx.setBusy(true);
    try {
      await ctx.cloud.resetPassword(ctx.apiUrl.trim(), email.trim(), code, password);
      ctx.finish();
    } catch (err) {
      setError(cleanCloudErrorCapitalised(err));
    } finally {
      ctx.setBusy(false);
    }
  };
  if (step === "email") {
    return (
      <form
        className="form account-form"
        data-testid="cloud-forgot"
        onSubmit={(e) => {
          e.preventDefault();
          void sendCode(false);
        }}
      >
        <h3>Reset your password</h3>
        <p className="note">Enter your account&apos;s email. We&apos;ll send a 6-digit code to set a new password.</p>
        <label className="field">
          <span>Email</span>
          <input type="email" value={email} onChange={(e) => setEmail(e.target.value)} />
        </label>
        {error !== null && <p className="error">{error}</p>}
        <button type="submit" className="primary" disabled={ctx.busy || !email.includes("@")}>
          {ctx.busy ? "Sending…" : "Email me a code"}
        </button>
        <BackToSignIn ctx={ctx} />
      </form>
    );
  }
  return (
    <form className="form account-form" data-testid="cloud-reset" onSubmit={(e) => void reset(e)}>
      <h3>Choose a new password</h3>
      <p className="note">
        If <b>{email.trim()}</b> has a Varnello account, a code is on its way. It expires in 15 minutes. Setting a new password
        signs you out on every other device.
      </p>
      <CodeField id="cloud-reset-code" value={code} onChange={setCode} />
      <label className="field">
        <span>New password</span>
        <input type="password" autoComplete="new-password" minLength={PASSWORD_MIN} value={password} onChange={(e) => setPassword(e.target.value)} />
      </label>
      <label className="field">
        <span>Repeat new password</span>
        <input type="password" autoComplete="new-password" value={repeat} onChange={(e) => setRepeat(e.target.value)} />
      </label>
      {notice !== null && <p className="note">{notice}</p>}
      {error !== null && <p className="error">{error}</p>}
      <button type="submit" className="primary" disabled={ctx.busy || code.length !== 6 || password === ""}>
        {ctx.busy ? "Saving…" : "Set new password"}
      </button>
      <ResendLink left={countdown.left} disabled={ctx.busy} onResend={() => void sendCode(true)} />
      <BackToSignIn ctx={ctx} />
    </form>
  );
}

function ChangePassword({ cloud }: { cloud: CloudFacade }) {
  const [open, setOpen] = useState(false);
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [repeat, setRepeat] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState(false);
  const clear = () => {
    setCurrent("");
    setNext("");
    setRepeat("");
  };
  const save = async (e: SyntheticEvent) => {
    e.preventDefault();
    const problem = passwordProblem(next, SHORT_NEW_PASSWORD) ?? (next !== repeat ? "The two new passwords don't match." : null);
    if (problem !== null) {
      setError(problem);
      return;
    }
    setError(null);
    setBusy(true);
    try {
      await cloud.changePassword(current, next);
      clear();
      setOpen(false);
      setDone(true);
    } catch (err) {
      setError(cleanCloudErrorCapitalised(err));
    } finally {
      setBusy(false);
    }
  };
  if (!open) {
    return (
      <div className="account-change">
        <button
          type="button"
          className="link"
          onClick={() => {
            setOpen(true);
            setDone(false);
          }}
        >
          Change password
        </button>
        {done && (
          <p className="note" role="status">
            Password changed. Other devices were signed out.
          </p>
        )}
      </div>
    );
  }
  return (
    <form className="form account-change" onSubmit={(e) => void save(e)}>
      <label className="field">
        <span>Current password</span>
        <input type="password" autoComplete="current-password" value={current} onChange={(e) => setCurrent(e.target.value)} />
      </label>
      <label className="field">
        <span>New password (8+ characters)</span>
        <input type="password" autoComplete="new-password" value={next} onChange={(e) => setNext(e.target.value)} />
      </label>
      <label className="field">
        <span>Repeat new password</span>
        <input type="password" autoComplete="new-password" value={repeat} onChange={(e) => setRepeat(e.target.value)} />
      </label>
      {error !== null && <p className="error">{error}</p>}
      <div className="row">
        <button type="submit" className="primary" disabled={busy || current === "" || next === ""}>
          {busy ? "Saving…" : "Save password"}
        </button>
        <button
          type="button"
          onClick={() => {
            clear();
            setError(null);
            setOpen(false);
          }}
        >
          Cancel
        </button>
      </div>
      <p className="note">This desktop stays signed in; other browsers and devices are signed out.</p>
    </form>
  );
}

function SignedInView({ cloud }: { cloud: CloudFacade }) {
  const status = useTerminal((s) => s.cloudStatus);
  const terminal = useTerminalStore();
  const refreshCloudStatus = () => terminal.getState().refreshCloudStatus();
  const time = useTimeContext();
  const [profile, setProfile] = useState<CloudProfile | null>(null);
  const [nowSec] = useState(() => Math.floor(Date.now() / 1000));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    cloud.profile().then(
      (p) => live && setProfile(p),
      (e: unknown) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [cloud]);
  if (status === null) return null;
  const setOptIn = async (optIn: boolean) => {
    setBusy(true);
    setError(null);
    try {
      setProfile(await cloud.setMarketingOptIn(optIn));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const signOut = async () => {
    setBusy(true);
    setError(null);
    try {
      await cloud.logout();
      await refreshCloudStatus();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="account-signed-in" data-testid="cloud-signed-in">
      <dl className="account-facts">
        <dt>Account</dt>
        <dd data-testid="cloud-email">{status.email}</dd>
        <dt>Last trade sync</dt>
        <dd>{lastSyncText(status.lastSyncAt, nowSec, (sec) => formatDateTime(utcToDisplay(sec, time), time.hour12))}</dd>
        <dt>Trades uploaded</dt>
        <dd className="num">{status.syncedTrades}</dd>
      </dl>
      {status.lastError !== undefined && <p className="error">{status.lastError}</p>}
      <ChangePassword cloud={cloud} />
      <label className="check">
        <input
          type="checkbox"
          checked={profile?.marketingOptIn ?? false}
          disabled={busy || profile === null}
          onChange={(e) => void setOptIn(e.target.checked)}
        />
        Email me Varnello offers, prop-firm promotions and product news
      </label>
      <p className="note">Closed trades upload automatically while Varnello runs, including from the tray.</p>
      {error !== null && <p className="error">{error}</p>}
      <button type="button" disabled={busy} onClick={() => void signOut()}>
        Sign out of this desktop
      </button>
    </div>
  );
}

function SignedOutPanel({ cloud }: { cloud: CloudFacade }) {
  const terminal = useTerminalStore();
  const refreshCloudStatus = () => terminal.getState().refreshCloudStatus();
  const [view, setView] = useState<SignedOutView>("signin");
  const [email, setEmail] = useState("");
  const [pending, setPending] = useState("");
  const [busy, setBusy] = useState(false);
  const apiUrl = cloudApiUrl();
  const ctx: FormContext = {
    cloud,
    apiUrl,
    busy,
    setBusy,
    finish() {
      rememberApiUrl(apiUrl);
      setView("signin");
      void refreshCloudStatus();
    },
    show(next, address) {
      if (address !== undefined) setPending(address);
      setView(next);
    },
  };
  let body: ReactNode;
  switch (view) {
    case "signin":
      body = <SignInForm ctx={ctx} email={email} setEmail={setEmail} />;
      break;
    case "verify":
      body = <VerifyForm ctx={ctx} email={pending} />;
      break;
    case "forgot":
      body = <ForgotForm ctx={ctx} initialEmail={email} />;
      break;
    case "signup":
      body = <SignUpForm ctx={ctx} />;
      break;
  }
  return <div className={view === "signin" ? "account-body" : "account-body wide"}>{body}</div>;
}

export function AccountPanel() {
  const cloud = useTerminal((s) => s.cloud);
  const signedIn = useTerminal((s) => s.cloudStatus?.connected === true);
  if (cloud === null) return null;
  return (
    <div className="account-panel" role="dialog" aria-label="Varnello Cloud account" data-testid="account-panel">
      {signedIn ? <SignedInView cloud={cloud} /> : <SignedOutPanel cloud={cloud} />}
    </div>
  );
}

/** The top bar's control: the signed-in e-mail (with a mark when the last sync failed) or "Cloud sign in". */
export function CloudAccountControl() {
  const status = useTerminal((s) => s.cloudStatus);
  const hasCloud = useTerminal((s) => s.cloud !== null);
  const terminal = useTerminalStore();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    void terminal.getState().refreshCloudStatus();
    const onPointer = (e: PointerEvent) => {
      if (box.current && e.target instanceof Node && !box.current.contains(e.target)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("pointerdown", onPointer);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPointer);
      document.removeEventListener("keydown", onKey);
    };
  }, [open, terminal]);
  if (!hasCloud) return null;
  const signedIn = status?.connected === true;
  return (
    <div className="cloud-account" ref={box}>
      <button
        type="button"
        className={signedIn ? "badge cloud on" : "badge cloud"}
        data-testid="cloud-account"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        {signedIn ? (
          <>
            <span aria-hidden="true">☁</span> {status.email}
            {status.lastError !== undefined && (
              <span className="sync-error-dot" role="img" aria-label="Cloud sync error" title="Cloud sync error" data-testid="cloud-sync-error" />
            )}
          </>
        ) : (
          "Cloud sign in"
        )}
      </button>
      {open && <AccountPanel />}
    </div>
  );
}
