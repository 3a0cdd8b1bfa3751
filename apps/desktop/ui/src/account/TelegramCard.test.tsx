// The Telegram card's states on a scripted facade: signed out, checking, not set up on the
// server, linking (the link opened, the status read every 4 s until the chat is linked), linked
// with its test and disconnect, and a failed link request.
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { chartStore } from "../chart";
import type { CloudFacade } from "../terminal/cloudFacade";
import type { CloudStatus, TelegramStatus } from "../terminal/cloudRecords";
import { buttonNamed, clickOn, mountEachTest } from "../terminal/react/testRoot";
import { fakeCloud } from "../terminal/rulesTesting";
import { createTerminalStore } from "../terminal/store";
import { RecordingTransport, settle } from "../terminal/testing";
import { TelegramCard, type LinkOpener } from "./TelegramCard";

const view = mountEachTest();
const SIGNED_IN: CloudStatus = { connected: true, email: "trader@example.com", syncedTrades: 0 };

/** Records what the card opens; `cancelled` counts windows closed after a failed request. */
function recordingOpener() {
  const opened: string[] = [];
  let cancelled = 0;
  const opener: LinkOpener = {
    prepare: () => ({
      go: (url) => {
        opened.push(url);
        return Promise.resolve();
      },
      cancel: () => {
        cancelled++;
      },
    }),
  };
  return { opener, opened, cancelled: () => cancelled };
}

async function show(status: CloudStatus, calls: Partial<CloudFacade>, opener: LinkOpener) {
  const store = createTerminalStore(chartStore);
  store.getState().initialize(new RecordingTransport(), {
    chart: false,
    cloud: fakeCloud({ status: () => Promise.resolve(status), getRiskRules: () => new Promise(() => undefined), getDisciplineRules: () => new Promise(() => undefined), ...calls }),
  });
  await settle();
  await view.render(store, <TelegramCard opener={opener} />);
}

const card = () => view.host.querySelector("[data-testid=telegram-card]")?.textContent ?? "";

afterEach(() => {
  vi.useRealTimers();
});

describe("the Telegram card", () => {
  it("asks a signed-out trader to sign in and says when the server has no Telegram", async () => {
    await show({ connected: false, syncedTrades: 0 }, {}, recordingOpener().opener);
    expect(card()).toBe("TelegramSign in to Varnello Cloud to get alerts on Telegram.");
    await show(SIGNED_IN, { telegramStatus: () => new Promise(() => undefined) }, recordingOpener().opener);
    expect(card()).toBe("TelegramChecking…");
    await show(SIGNED_IN, { telegramStatus: () => Promise.resolve({ enabled: false, linked: false }) }, recordingOpener().opener);
    expect(card()).toBe("TelegramTelegram alerts are not set up on this Varnello server yet.");
  });

  it("opens the bot's link, reads the status every 4 s until linked, then tests and disconnects", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    let status: TelegramStatus = { enabled: true, linked: false, botUsername: "varnello_bot" };
    let reads = 0;
    const calls: string[] = [];
    const { opener, opened } = recordingOpener();
    await show(
      SIGNED_IN,
      {
        telegramStatus: () => {
          reads++;
          // A read that fails while the trader is in Telegram: the wait goes on.
          return reads === 3 ? Promise.reject(new Error("Cannot reach cloud API: timed out")) : Promise.resolve(status);
        },
        telegramLink: () => Promise.resolve("https://t.me/varnello_bot?start=abc"),
        telegramTest: () => {
          calls.push("test");
          return Promise.resolve();
        },
        telegramUnlink: () => {
          calls.push("unlink");
          status = { enabled: true, linked: false, botUsername: "varnello_bot" };
          return Promise.resolve();
        },
      },
      opener,
    );
    expect(card()).toContain("Connect a Telegram chat, then press Start in the bot.");
    await clickOn(buttonNamed(view.host, "Connect Telegram"));
    expect(opened).toEqual(["https://t.me/varnello_bot?start=abc"]);
    const waiting = view.host.querySelector("[data-testid=telegram-waiting]");
    expect(waiting?.textContent).toBe("Waiting for Start in Telegram… If it did not open, open this link");
    expect(waiting?.querySelector("a")?.getAttribute("href")).toBe("https://t.me/varnello_bot?start=abc");
    // "this link" opens it again the same way.
    await clickOn(waiting?.querySelector("a"));
    expect(opened).toEqual(["https://t.me/varnello_bot?start=abc", "https://t.me/varnello_bot?start=abc"]);

    const wait4s = () =>
      act(async () => {
        vi.advanceTimersByTime(4_000);
        await settle();
      });
    expect(reads).toBe(1);
    await wait4s();
    await wait4s();
    expect(reads).toBe(3);
    expect(card()).toContain("Cannot reach cloud API: timed out");
    status = { enabled: true, linked: true, chatName: "Desk <b>chat</b>", botUsername: "varnello_bot" };
    await wait4s();
    // The chat's name is the service's text, shown as text.
    expect(view.host.querySelector("[data-testid=telegram-linked]")?.textContent).toBe("Sending to Desk <b>chat</b> via @varnello_bot. Tick Telegram on an alert to use it.");
    expect(card()).not.toContain("Cannot reach cloud API");
    const linkedReads = reads;
    await wait4s();
    expect(reads).toBe(linkedReads);

    await clickOn(buttonNamed(view.host, "Send test"));
    expect(card()).toContain("Test message sent.");
    await clickOn(buttonNamed(view.host, "Disconnect"));
    expect(calls).toEqual(["test", "unlink"]);
    expect(card()).toContain("Connect Telegram");
  });

  it("closes what it opened when the link request fails, and shows why", async () => {
    const recording = recordingOpener();
    await show(
      SIGNED_IN,
      {
        telegramStatus: () => Promise.resolve({ enabled: true, linked: false }),
        telegramLink: () => Promise.reject(new Error("Cloud API error (503): Telegram is down")),
      },
      recording.opener,
    );
    await clickOn(buttonNamed(view.host, "Connect Telegram"));
    expect(recording.opened).toEqual([]);
    expect(recording.cancelled()).toBe(1);
    expect(view.host.querySelector("[data-testid=telegram-card] .error")?.textContent).toBe("Cloud API error (503): Telegram is down");
    expect(view.host.querySelector("[data-testid=telegram-waiting]")).toBeNull();
  });
});
