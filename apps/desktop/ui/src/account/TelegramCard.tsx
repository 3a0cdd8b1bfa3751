// The alerts tab's Telegram card: links a Telegram chat through the web service, so an alert with
// "Telegram" ticked reaches the phone even while Varnello is closed.

import { useCallback, useEffect, useRef, useState } from "react";
import { insideShell, openTelegramLink } from "../shell/shell";
import type { CloudFacade } from "../terminal/cloudFacade";
import type { TelegramStatus } from "../terminal/cloudRecords";
import { errorText } from "../terminal/errors";
import { useTerminal } from "../terminal/react/storeContext";

export const LINK_POLL_MS = 4000;
export const LINK_WAIT_MS = 15 * 60_000;

/** How the link is opened: the desktop program's opener, or a window opened before the request. */
export interface LinkOpener {
  /** Called before the request (a browser allows a new window only straight from the click). */
  prepare: () => { go: (url: string) => Promise<void>; cancel: () => void };
}

export const shellOrBrowserOpener: LinkOpener = {
  prepare() {
    if (insideShell()) return { go: (url) => openTelegramLink(url), cancel: () => undefined };
    const opened = window.open("", "_blank");
    if (opened) opened.opener = null;
    return {
      go: (url) => {
        if (opened) opened.location.href = url;
        return Promise.resolve();
      },
      cancel: () => opened?.close(),
    };
  },
};

export function linkedText(status: TelegramStatus): string {
  const chat = status.chatName !== undefined && status.chatName !== "" ? status.chatName : "your chat";
  const via = status.botUsername !== undefined && status.botUsername !== "" ? ` via @${status.botUsername}` : "";
  return `Sending to ${chat}${via}. Tick Telegram on an alert to use it.`;
}

function useTelegram(cloud: CloudFacade | null, signedIn: boolean) {
  const [status, setStatus] = useState<TelegramStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const read = useCallback(async () => {
    if (cloud === null) return null;
    try {
      const next = await cloud.telegramStatus();
      setStatus(next);
      return next;
    } catch (e) {
      setError(errorText(e));
      return null;
    }
  }, [cloud]);
  useEffect(() => {
    if (!signedIn || cloud === null) return;
    let live = true;
    cloud.telegramStatus().then(
      (next) => live && setStatus(next),
      (e: unknown) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [signedIn, cloud]);
  return { status, error, setError, read };
}

export function TelegramCard({ opener = shellOrBrowserOpener }: { opener?: LinkOpener }) {
  const cloud = useTerminal((s) => s.cloud);
  const signedIn = useTerminal((s) => s.cloudStatus?.connected === true);
  // A new sign-in starts the card afresh.
  return <TelegramBody key={signedIn ? "in" : "out"} opener={opener} cloud={cloud} signedIn={signedIn} />;
}

function TelegramBody({ opener, cloud, signedIn }: { opener: LinkOpener; cloud: CloudFacade | null; signedIn: boolean }) {
  const { status, error, setError, read } = useTelegram(cloud, signedIn);
  const [waitingUrl, setWaitingUrl] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const waitStarted = useRef(0);

  // While waiting for Start in the bot, the status is read every 4 s until linked, 15 minutes at most.
  const waiting = waitingUrl !== null && status?.linked !== true;
  useEffect(() => {
    if (!waiting) return;
    const timer = setTimeout(() => {
      if (Date.now() - waitStarted.current > LINK_WAIT_MS) setWaitingUrl(null);
      else void read();
    }, LINK_POLL_MS);
    return () => clearTimeout(timer);
  }, [waiting, status, read]);

  let body;
  if (!signedIn || cloud === null) body = <p className="muted">Sign in to Varnello Cloud to get alerts on Telegram.</p>;
  else if (status === null) body = <p className="muted">Checking…</p>;
  else if (!status.enabled) body = <p className="muted">Telegram alerts are not set up on this Varnello server yet.</p>;
  else if (!status.linked) {
    const connect = async () => {
      setError(null);
      setNotice(null);
      setBusy(true);
      const target = opener.prepare();
      try {
        const url = await cloud.telegramLink();
        await target.go(url);
        waitStarted.current = Date.now();
        setWaitingUrl(url);
      } catch (e) {
        target.cancel();
        setError(errorText(e));
      } finally {
        setBusy(false);
      }
    };
    body = (
      <>
        <p className="muted">
          Connect a Telegram chat, then press Start in the bot. Alerts reach you even when Varnello is closed, as long as MT5 runs with
          BridgeEA and its cloud token.
        </p>
        <button type="button" disabled={busy} onClick={() => void connect()}>
          Connect Telegram
        </button>
        {waiting && (
          <p className="note" data-testid="telegram-waiting">
            Waiting for Start in Telegram… If it did not open, open{" "}
            <a href={waitingUrl} target="_blank" rel="noreferrer noopener">
              this link
            </a>
          </p>
        )}
      </>
    );
  } else {
    const run = async (what: "test" | "unlink") => {
      setError(null);
      setNotice(null);
      setBusy(true);
      try {
        if (what === "test") {
          await cloud.telegramTest();
          setNotice("Test message sent.");
        } else {
          await cloud.telegramUnlink();
          await read();
        }
      } catch (e) {
        setError(errorText(e));
      } finally {
        setBusy(false);
      }
    };
    body = (
      <>
        <p data-testid="telegram-linked">{linkedText(status)}</p>
        <div className="row">
          <button type="button" disabled={busy} onClick={() => void run("test")}>
            Send test
          </button>
          <button type="button" disabled={busy} onClick={() => void run("unlink")}>
            Disconnect
          </button>
        </div>
        {notice !== null && <p className="note">{notice}</p>}
      </>
    );
  }
  return (
    <section className="card" data-testid="telegram-card">
      <h3>Telegram</h3>
      {body}
      {error !== null && <p className="error">{error}</p>}
    </section>
  );
}
