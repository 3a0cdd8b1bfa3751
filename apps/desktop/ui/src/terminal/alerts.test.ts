import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  FIRED_LOG_KEY,
  NOT_CONNECTED_TEXT,
  TOAST_MS,
  alertStatus,
  createAlertsStore,
  describeAlert,
  describeFired,
  firedBody,
  firedSideLabel,
  firedTitle,
  newAlert,
  notifyHintText,
  systemNotificationLabel,
  type AlertEffects,
  type AlertsStore,
} from "./alerts";
import type { AlertFiredMessage, BridgeStatusMessage } from "./protocol";
import { RecordingTransport, settle } from "./testing";

function status(login: number | null, connected = true): BridgeStatusMessage {
  return { type: "BRIDGE_STATUS", mt5Connected: connected, eaVersion: "0.8.0", accountLogin: login };
}

function fired(eventId: string, overrides: Partial<AlertFiredMessage> = {}): AlertFiredMessage {
  return {
    type: "ALERT_FIRED",
    eventId,
    accountLogin: 7,
    id: "a1",
    symbol: "XAUUSD",
    kind: "PRICE",
    condition: "CROSS",
    direction: "UP",
    level: 2650.5,
    price: 2650.62,
    value: 2650.62,
    timeframe: "M15",
    length: 20,
    message: "",
    notifyTelegram: false,
    repeat: "ONCE",
    time: 1_767_000_000,
    ...overrides,
  };
}

let alerts: AlertsStore;
let transport: RecordingTransport;
let effects: AlertEffects & { chimes: number; notes: string[] };

beforeEach(() => {
  localStorage.clear();
  alerts = createAlertsStore();
  transport = new RecordingTransport();
  effects = {
    chimes: 0,
    notes: [],
    chime() {
      this.chimes++;
    },
    systemNotify(title) {
      this.notes.push(title);
    },
  };
});

afterEach(() => {
  vi.useRealTimers();
});

describe("texts", () => {
  it.each([
    [{ kind: "PRICE", condition: "CROSS_UP", level: 1.08505 }, "EURUSD crosses above 1.08505"],
    [{ kind: "PRICE", condition: "CROSS", level: 2650.555 }, "EURUSD crosses 2650.56"],
    [{ kind: "EMA", condition: "CROSS_DOWN", length: 50, timeframe: "H1" }, "EURUSD crosses below EMA 50 (H1)"],
    [{ kind: "RSI", condition: "CROSS", level: 70, length: 14, timeframe: "M5" }, "EURUSD RSI 14 (M5) crosses 70"],
  ] as const)("describes %o", (fields, text) => {
    expect(describeAlert(newAlert({ symbol: "EURUSD", ...fields }))).toBe(text);
  });

  it("describes a fired alert as title and body", () => {
    const f = fired("e1", { message: "Breakout" });
    expect(firedTitle(f)).toBe("Alert: XAUUSD crossed above 2650.5");
    expect(firedBody(f)).toBe("Breakout · Price 2650.62");
    expect(firedBody(fired("e2"))).toBe("Price 2650.62");
    expect(describeFired(fired("e3", { kind: "EMA", direction: "DOWN", length: 20, value: 2649.1 }))).toBe(
      "XAUUSD crossed below EMA 20 (M15) at 2649.1",
    );
  });

  // The side comes from the Expert Advisor as it reports it: only "DOWN" reads as below, and a
  // direction it made up is not passed off as either side.
  it.each([
    ["UP", "XAUUSD crossed above 2650.5", " · up"],
    ["DOWN", "XAUUSD crossed below 2650.5", " · down"],
    ["up", "XAUUSD crossed above 2650.5", " · up"],
    [" down ", "XAUUSD crossed below 2650.5", " · down"],
    ["SIDEWAYS", "XAUUSD crossed 2650.5", ""],
    ["", "XAUUSD crossed 2650.5", ""],
  ])("reads the direction %j", (direction, text, side) => {
    expect(describeFired(fired("e", { direction }))).toBe(text);
    expect(firedSideLabel(direction)).toBe(side);
  });

  // The program runs on a Linux desktop: its notifications are the desktop's, not "Windows".
  it.each([
    [true, "Desktop notification", "Pop-up, sound and desktop notification follow the settings in the Alerts tab."],
    [false, "Browser notification", "Pop-up, sound and browser notification follow the settings in the Alerts tab."],
  ])("names the system notification (inside the program: %s)", (shell, label, hint) => {
    expect(systemNotificationLabel(shell)).toBe(label);
    expect(notifyHintText(shell)).toBe(hint);
  });

  it("new alerts take the kind's defaults and distinct ids", () => {
    const rsi = newAlert({ kind: "RSI", symbol: "EURUSD" });
    expect([rsi.level, rsi.length, rsi.condition, rsi.repeat, rsi.active]).toEqual([70, 14, "CROSS", "ONCE", true]);
    expect(newAlert({ timeframe: "H7" as "H1" }).timeframe).toBe("M15");
    expect(newAlert().id).not.toBe(newAlert().id);
    expect(alertStatus({ ...rsi, active: false, fireCount: 1 })).toBe("Fired");
    expect(alertStatus({ ...rsi, active: false, fireCount: 1, repeat: "EVERY" })).toBe("Paused");
  });
});

describe("alerts model", () => {
  it("saves normalised alerts, refuses invalid ones without sending", async () => {
    alerts.getState().wire(transport, { notifications: false });
    const refusal = await alerts.getState().save(newAlert({ symbol: "XAUUSD", kind: "RSI", level: 100 }));
    expect(refusal).toBe("RSI level must be between 0 and 100");
    expect(transport.sentOfType("SET_ALERT")).toEqual([]);
    const alert = newAlert({ symbol: " XAUUSD ", level: 2650, message: 'Gold "top"\nnow' });
    expect(await alerts.getState().save(alert)).toBeNull();
    const [sent] = transport.sentOfType("SET_ALERT");
    expect(sent).toMatchObject({ symbol: "XAUUSD", message: "Gold top now", level: 2650 });
    expect(alerts.getState().items).toHaveLength(1);
    await alerts.getState().remove(alert.id);
    expect(alerts.getState().items).toEqual([]);
    expect(transport.sentOfType("DELETE_ALERT")).toEqual([{ type: "DELETE_ALERT", id: alert.id }]);
  });

  it("without a transport, and on a failed send, says why", async () => {
    expect(await alerts.getState().save(newAlert({ symbol: "XAUUSD", level: 1 }))).toBe(NOT_CONNECTED_TEXT);
    alerts.getState().wire(transport, { notifications: false });
    transport.failWith = "Bridge is not connected";
    expect(await alerts.getState().save(newAlert({ symbol: "XAUUSD", level: 1 }))).toBe("Bridge is not connected");
    expect(alerts.getState().error).toBe("Bridge is not connected");
  });

  it("asks for the list once per account login, and again after a failed ask", async () => {
    alerts.getState().wire(transport, { notifications: false });
    transport.push(status(7));
    transport.push(status(7));
    expect(transport.sentOfType("GET_ALERTS")).toHaveLength(1);
    transport.push(status(8));
    expect(transport.sentOfType("GET_ALERTS")).toHaveLength(2);
    transport.failWith = "down";
    transport.push(status(9));
    await settle();
    transport.failWith = null;
    transport.push(status(9));
    expect(transport.sentOfType("GET_ALERTS")).toHaveLength(4);
  });

  it("takes the reported list with its error", () => {
    alerts.getState().wire(transport, { notifications: false });
    const item = newAlert({ symbol: "XAUUSD", level: 1 });
    transport.push({ type: "ALERTS", accountLogin: 7, items: [item], error: "At most 200 alerts per account" });
    expect(alerts.getState()).toMatchObject({ items: [item], accountLogin: 7, error: "At most 200 alerts per account" });
  });

  it("in the main window a fired alert pops up once, chimes, notifies and is stored", () => {
    vi.useFakeTimers();
    alerts.getState().wire(transport, { notifications: true, effects });
    transport.push(fired("e1"));
    transport.push(fired("e1"));
    expect(alerts.getState().toasts).toEqual([{ key: "t1", title: "Alert: XAUUSD crossed above 2650.5", body: "Price 2650.62" }]);
    expect([effects.chimes, effects.notes.length]).toEqual([1, 1]);
    expect(JSON.parse(localStorage.getItem(FIRED_LOG_KEY) ?? "[]")).toHaveLength(1);
    vi.advanceTimersByTime(TOAST_MS);
    expect(alerts.getState().toasts).toEqual([]);
  });

  it("keeps four pop-ups, the fifth pushing out the oldest; preferences turn sound and notices off", () => {
    alerts.getState().wire(transport, { notifications: true, effects });
    alerts.getState().setPrefs({ sound: false, systemNotification: false });
    for (let i = 1; i <= 5; i++) transport.push(fired(`e${i}`));
    expect(alerts.getState().toasts.map((t) => t.key)).toEqual(["t2", "t3", "t4", "t5"]);
    expect([effects.chimes, effects.notes.length]).toEqual([0, 0]);
    expect(alerts.getState().fired.map((f) => f.eventId)).toEqual(["e5", "e4", "e3", "e2", "e1"]);
    expect(createAlertsStore().getState().prefs).toEqual({ sound: false, systemNotification: false });
  });

  it("other windows log fired alerts without pop-ups, and unwiring stops listening", () => {
    const unwire = alerts.getState().wire(transport, { notifications: false, effects });
    transport.push(fired("e1"));
    expect(alerts.getState().fired).toHaveLength(1);
    expect(alerts.getState().toasts).toEqual([]);
    expect(localStorage.getItem(FIRED_LOG_KEY)).toBeNull();
    unwire();
    transport.push(fired("e2"));
    expect(alerts.getState().fired).toHaveLength(1);
  });

  it("reads the stored log, dropping entries without an event id", () => {
    localStorage.setItem(FIRED_LOG_KEY, JSON.stringify([{ ...fired("e9"), receivedAt: 1 }, { nope: true }, 3]));
    expect(createAlertsStore().getState().fired.map((f) => f.eventId)).toEqual(["e9"]);
  });
});
