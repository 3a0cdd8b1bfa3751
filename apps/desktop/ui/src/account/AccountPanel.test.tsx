// The top bar's account control and its panel on a scripted facade: the sign-in's errors as the
// service words them, the e-mail confirmation's code field and resend countdown, the reset's own
// checks, the signed-in view and its sync-error mark.
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { chartStore } from "../chart";
import type { CloudFacade } from "../terminal/cloudFacade";
import type { CloudStatus, SignInOutcome } from "../terminal/cloudRecords";
import { buttonNamed, clickOn, fieldNamed, mountEachTest, typeInto } from "../terminal/react/testRoot";
import { fakeCloud } from "../terminal/rulesTesting";
import { createTerminalStore } from "../terminal/store";
import { RecordingTransport, settle } from "../terminal/testing";
import { CloudAccountControl } from "./CloudAccountControl";

const view = mountEachTest();
const SIGNED_OUT: CloudStatus = { connected: false, syncedTrades: 0 };
const signedIn = (more: Partial<CloudStatus> = {}): CloudStatus => ({ connected: true, email: "trader@example.com", apiUrl: "https://api.varnello.app", syncedTrades: 3, ...more });

async function open(calls: Partial<CloudFacade>) {
  const store = createTerminalStore(chartStore);
  store.getState().initialize(new RecordingTransport(), { chart: false, cloud: fakeCloud({ getRiskRules: () => new Promise(() => undefined), getDisciplineRules: () => new Promise(() => undefined), ...calls }) });
  await settle();
  await view.render(store, <CloudAccountControl />);
  await clickOn(view.host.querySelector<HTMLButtonElement>("[data-testid=cloud-account]"));
  // The panel is a part of the bundle of its own, fetched on this first open.
  await vi.waitFor(() => expect(view.host.querySelector(".account-panel")).not.toBeNull(), { timeout: 5_000 });
  return store;
}

const error = () => view.host.querySelector(".account-panel .error")?.textContent ?? null;

afterEach(() => {
  vi.useRealTimers();
});

describe("the account panel signed out", () => {
  it("shows a refused sign-in as the service words it and empties the password", async () => {
    const sent: [string, string, string][] = [];
    await open({
      status: () => Promise.resolve(SIGNED_OUT),
      login: (apiUrl, email, password) => {
        sent.push([apiUrl, email, password]);
        return Promise.reject(new Error("Cloud API error (401): Invalid email or password"));
      },
    });
    expect(view.host.querySelector("[data-testid=cloud-account]")?.textContent).toBe("Cloud sign in");
    await typeInto(fieldNamed(view.host, "Email"), "trader@example.com");
    await typeInto(fieldNamed(view.host, "Password"), "wrong-password");
    await clickOn(buttonNamed(view.host, "Sign in"));
    expect(sent).toEqual([["https://api.varnello.app", "trader@example.com", "wrong-password"]]);
    expect(error()).toBe("Cloud API error (401): Invalid email or password");
    expect(fieldNamed(view.host, "Password").value).toBe("");
    expect(localStorage.getItem("varnello:cloud-api-url")).toBe("https://api.varnello.app");
  });

  it("asks for the e-mail code: six pasted digits go at once, the same code not twice, and its error reads cleaned", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const codes: string[] = [];
    let resent = 0;
    await open({
      status: () => Promise.resolve(SIGNED_OUT),
      login: () => Promise.resolve<SignInOutcome>({ kind: "verifyEmail", email: "new@example.com" }),
      verifyEmail: (_api, _email, code) => {
        codes.push(code);
        return Promise.reject(new Error("Cloud API error (400): invalid or expired code"));
      },
      resendVerification: () => {
        resent++;
        return Promise.resolve();
      },
    });
    await typeInto(fieldNamed(view.host, "Email"), "new@example.com");
    await typeInto(fieldNamed(view.host, "Password"), "a-good-password");
    await clickOn(buttonNamed(view.host, "Sign in"));
    const form = view.host.querySelector("[data-testid=cloud-verify]");
    expect(form?.querySelector(".note b")?.textContent).toBe("new@example.com");

    await typeInto(fieldNamed(view.host, "6-digit code"), "12 3-4x56 7");
    expect(fieldNamed(view.host, "6-digit code").value).toBe("123456");
    expect(codes).toEqual(["123456"]);
    expect(error()).toBe("Invalid or expired code");
    await typeInto(fieldNamed(view.host, "6-digit code"), "123456");
    expect(codes).toEqual(["123456"]);

    // The resend link counts down from 60 s, once a second, and only then sends.
    expect(buttonNamed(view.host, "Send a new code in 60s").disabled).toBe(true);
    const tick = () =>
      act(async () => {
        vi.advanceTimersByTime(1_000);
        await settle();
      });
    for (let i = 0; i < 59; i++) await tick();
    expect(buttonNamed(view.host, "Send a new code in 1s").disabled).toBe(true);
    await tick();
    await clickOn(buttonNamed(view.host, "Send a new code"));
    expect(resent).toBe(1);
    expect(fieldNamed(view.host, "6-digit code").value).toBe("");
    expect(view.host.textContent).toContain("A new code is on its way. Codes before it no longer work.");
    expect(buttonNamed(view.host, "Send a new code in 60s").disabled).toBe(true);
  });

  it("checks a new password before asking the service to reset it", async () => {
    const resets: string[] = [];
    await open({
      status: () => Promise.resolve(SIGNED_OUT),
      forgotPassword: () => Promise.resolve(),
      resetPassword: (_api, _email, _code, password) => {
        resets.push(password);
        return Promise.resolve(signedIn());
      },
    });
    await typeInto(fieldNamed(view.host, "Email"), " trader@example.com ");
    await clickOn(buttonNamed(view.host, "Forgot password?"));
    await typeInto(fieldNamed(view.host, "Email"), "trader.example.com");
    expect(buttonNamed(view.host, "Email me a code").disabled).toBe(true);
    await typeInto(fieldNamed(view.host, "Email"), " trader@example.com ");
    await clickOn(buttonNamed(view.host, "Email me a code"));
    expect(view.host.querySelector("[data-testid=cloud-reset] .note b")?.textContent).toBe("trader@example.com");
    await typeInto(fieldNamed(view.host, "6-digit code"), "654321");
    const cases: [string, string, string][] = [
      ["short", "short", "Use at least 8 characters for the new password."],
      ["ééééééééééééééééééééééééééééééééééééé", "ééééééééééééééééééééééééééééééééééééé", "Password is too long (72 bytes max)."],
      ["a-new-password", "another-password", "The two passwords don't match."],
    ];
    for (const [password, repeat, problem] of cases) {
      await typeInto(fieldNamed(view.host, "New password"), password);
      await typeInto(fieldNamed(view.host, "Repeat new password"), repeat);
      await clickOn(buttonNamed(view.host, "Set new password"));
      expect(error()).toBe(problem);
    }
    expect(resets).toEqual([]);
  });
});

describe("the sign-up", () => {
  it("keeps its step and answers, but never the passwords, when the panel closes and opens again", async () => {
    await open({ status: () => Promise.resolve(SIGNED_OUT) });
    await clickOn(buttonNamed(view.host, "Create an account"));
    await typeInto(fieldNamed(view.host, "Email"), "new@example.com");
    await typeInto(fieldNamed(view.host, "Password"), "a-good-password");
    await typeInto(fieldNamed(view.host, "Confirm password"), "a-good-password");
    await clickOn(buttonNamed(view.host, "Next"));
    expect(fieldNamed(view.host, "Your name")).toBeDefined();

    await act(async () => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
      await settle();
    });
    expect(view.host.querySelector("[data-testid=account-panel]")).toBeNull();
    await clickOn(view.host.querySelector<HTMLButtonElement>("[data-testid=cloud-account]"));
    await clickOn(buttonNamed(view.host, "Create an account"));
    expect(view.host.querySelector("[aria-current=step]")?.textContent).toBe("About you");
    await clickOn(buttonNamed(view.host, "Back"));
    expect([fieldNamed(view.host, "Email").value, fieldNamed(view.host, "Password").value, fieldNamed(view.host, "Confirm password").value]).toEqual([
      "new@example.com",
      "",
      "",
    ]);
    // "I have an account" forgets them.
    await clickOn(buttonNamed(view.host, "I have an account"));
    await clickOn(buttonNamed(view.host, "Create an account"));
    expect(fieldNamed(view.host, "Email").value).toBe("");
  });
});

describe("the account control signed in", () => {
  it("shows the e-mail with a mark when the last sync failed, and signs out to the sign-in form", async () => {
    let status = signedIn({ lastError: "Cloud API error (500): down" });
    let loggedOut = 0;
    await open({
      status: () => Promise.resolve(status),
      profile: () => Promise.resolve({ marketingOptIn: true }),
      logout: () => {
        loggedOut++;
        status = SIGNED_OUT;
        return Promise.resolve();
      },
    });
    const control = view.host.querySelector("[data-testid=cloud-account]");
    expect(control?.textContent).toContain("trader@example.com");
    expect(control?.querySelector("[data-testid=cloud-sync-error]")?.getAttribute("aria-label")).toBe("Cloud sync error");
    expect(view.host.querySelector("[data-testid=cloud-email]")?.textContent).toBe("trader@example.com");
    expect(fieldNamed(view.host, "Email me Varnello offers").checked).toBe(true);
    expect(view.host.querySelector(".account-signed-in .error")?.textContent).toBe("Cloud API error (500): down");

    await clickOn(buttonNamed(view.host, "Sign out of this desktop"));
    expect(loggedOut).toBe(1);
    expect(view.host.querySelector("[data-testid=cloud-account]")?.textContent).toBe("Cloud sign in");
    expect(view.host.querySelector("[data-testid=cloud-signin]")).not.toBeNull();
  });
});
