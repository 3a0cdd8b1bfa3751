// The alerts of the account as this window knows them: the list the Expert Advisor
// reports, the editor, the log of fired alerts and the pop-ups, sound and system
// notification of a fired alert (the last three only in the main window).

import { createStore, type StoreApi } from "zustand/vanilla";
import { ALERTS_PER_ACCOUNT, normalizeAlert, validateAlert, type CrossDirection } from "./alertRules";
import { errorText } from "./errors";
import { roundTo } from "./numbers";
import { isTimeframe, type AlertFiredMessage, type AlertKind, type PriceAlert } from "./protocol";
import { readStorage, readStoredList, writeStorage } from "./storage";
import type { BridgeTransport } from "./transport";

export const FIRED_LOG_KEY = "varnello:alerts:fired:v1";
export const ALERT_PREFS_KEY = "varnello:alerts:prefs:v1";
export const FIRED_LOG_LIMIT = 50;
export const TOAST_LIMIT = 4;
export const TOAST_MS = 12_000;
export const MIN_ALERTS_VERSION = "0.8.0";
export const NOT_CONNECTED_TEXT = "Not connected to the bridge yet";

export interface FiredEntry extends AlertFiredMessage {
  receivedAt: number;
}

export interface Toast {
  key: string;
  title: string;
  body: string;
}

export interface AlertPrefs {
  sound: boolean;
  systemNotification: boolean;
}

export interface AlertsData {
  items: PriceAlert[];
  accountLogin: number | null;
  error: string | null;
  fired: FiredEntry[];
  toasts: Toast[];
  editor: { draft: PriceAlert; isNew: boolean } | null;
  prefs: AlertPrefs;
}

export interface AlertsActions {
  save(alert: PriceAlert): Promise<string | null>;
  remove(id: string): Promise<void>;
  setActive(id: string, active: boolean): Promise<string | null>;
  moveLevel(id: string, price: number): Promise<string | null>;
  openNew(partial?: Partial<PriceAlert>): void;
  openEdit(id: string): void;
  closeEditor(): void;
  dismissToast(key: string): void;
  clearFired(): void;
  setPrefs(partial: Partial<AlertPrefs>): void;
  /** Wires the window's transport; returns the operation that unwires it. */
  wire(transport: BridgeTransport, options: WireOptions): () => void;
}

export type AlertsState = AlertsData & AlertsActions;
export type AlertsStore = StoreApi<AlertsState>;

export interface AlertEffects {
  chime(): void;
  systemNotify(title: string, body: string): void;
}

export interface WireOptions {
  notifications: boolean;
  effects?: AlertEffects;
}

// ---- texts ----------------------------------------------------------------------------------

/** Two decimals from 1000 up, else five, without trailing zeros. */
export function alertNumber(x: number): string {
  if (!Number.isFinite(x)) return "—";
  return String(roundTo(x, Math.abs(x) >= 1000 ? 2 : 5));
}

const VERBS = { CROSS_UP: "crosses above", CROSS_DOWN: "crosses below", CROSS: "crosses" } as const;

export function describeAlert(a: Pick<PriceAlert, "symbol" | "kind" | "condition" | "level" | "length" | "timeframe">): string {
  const verb = VERBS[a.condition];
  switch (a.kind) {
    case "PRICE":
      return `${a.symbol} ${verb} ${alertNumber(a.level)}`;
    case "EMA":
      return `${a.symbol} ${verb} EMA ${a.length} (${a.timeframe})`;
    case "RSI":
      return `${a.symbol} RSI ${a.length} (${a.timeframe}) ${verb} ${alertNumber(a.level)}`;
  }
}

/** The side a fired alert crossed to, as the Expert Advisor reported it; null for a direction it
 * made up, which is then shown as a crossing without a side rather than as the wrong one. */
export function firedSide(direction: string): CrossDirection | null {
  const d = direction.trim().toUpperCase();
  return d === "UP" || d === "DOWN" ? d : null;
}

const FIRED_VERBS = { UP: "crossed above", DOWN: "crossed below" } as const;

export function describeFired(f: AlertFiredMessage): string {
  const side = firedSide(f.direction);
  const dir = side === null ? "crossed" : FIRED_VERBS[side];
  switch (f.kind) {
    case "PRICE":
      return `${f.symbol} ${dir} ${alertNumber(f.level)}`;
    case "EMA":
      return `${f.symbol} ${dir} EMA ${f.length} (${f.timeframe}) at ${alertNumber(f.value)}`;
    case "RSI":
      return `${f.symbol} RSI ${f.length} (${f.timeframe}) ${dir} ${alertNumber(f.level)}`;
  }
}

/** The fired log's " · up" or " · down" after the description; nothing for an unknown side. */
export function firedSideLabel(direction: string): string {
  const side = firedSide(direction);
  return side === null ? "" : ` · ${side.toLowerCase()}`;
}

export function firedTitle(f: AlertFiredMessage): string {
  return `Alert: ${describeFired(f)}`;
}

export function firedBody(f: AlertFiredMessage): string {
  const price = `Price ${alertNumber(f.price)}`;
  return f.message === "" ? price : `${f.message} · ${price}`;
}

/** The system notification's name: the desktop's own inside the program, the browser's outside it. */
export function systemNotificationLabel(insideShell: boolean): string {
  return insideShell ? "Desktop notification" : "Browser notification";
}

export function notifyHintText(insideShell: boolean): string {
  return `Pop-up, sound and ${insideShell ? "desktop" : "browser"} notification follow the settings in the Alerts tab.`;
}

export function alertStatus(a: PriceAlert): "Active" | "Fired" | "Paused" {
  if (a.active) return "Active";
  return a.fireCount > 0 && a.repeat === "ONCE" ? "Fired" : "Paused";
}

// ---- new alerts ------------------------------------------------------------------------------

let idCounter = 0;

function randomBase36(n: number): string {
  let s = "";
  for (let i = 0; i < n; i++) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

export function newAlertId(nowMs: number = Date.now()): string {
  const counter = idCounter.toString(36).padStart(2, "0");
  idCounter = (idCounter + 1) % 1296;
  return `a${Math.trunc(nowMs).toString(36)}${counter}${randomBase36(4)}`;
}

export function newAlert(partial: Partial<PriceAlert> = {}, nowMs: number = Date.now()): PriceAlert {
  const kind: AlertKind = partial.kind ?? "PRICE";
  return {
    id: newAlertId(nowMs),
    symbol: "",
    kind,
    condition: "CROSS",
    level: kind === "RSI" ? 70 : 0,
    timeframe: "M15",
    length: kind === "RSI" ? 14 : 20,
    source: "close",
    repeat: "ONCE",
    onBarClose: false,
    message: "",
    active: true,
    notifyTelegram: false,
    createdAt: Math.floor(nowMs / 1000),
    firedAt: 0,
    fireCount: 0,
    ...partial,
    ...(partial.timeframe !== undefined && !isTimeframe(partial.timeframe) ? { timeframe: "M15" as const } : {}),
  };
}

// ---- storage ---------------------------------------------------------------------------------

function readFiredLog(): FiredEntry[] {
  return readStoredList(FIRED_LOG_KEY)
    .filter((e): e is FiredEntry => typeof e === "object" && e !== null && typeof (e as { eventId?: unknown }).eventId === "string")
    .slice(0, FIRED_LOG_LIMIT);
}

function readPrefs(): AlertPrefs {
  const prefs: AlertPrefs = { sound: true, systemNotification: true };
  const text = readStorage(ALERT_PREFS_KEY);
  if (text === null) return prefs;
  try {
    const o: unknown = JSON.parse(text);
    if (typeof o === "object" && o !== null) {
      const { sound, systemNotification } = o as Record<string, unknown>;
      if (typeof sound === "boolean") prefs.sound = sound;
      if (typeof systemNotification === "boolean") prefs.systemNotification = systemNotification;
    }
  } catch {
    // Unreadable preferences fall back to the defaults.
  }
  return prefs;
}

// ---- the store -------------------------------------------------------------------------------------

export function createAlertsStore(): AlertsStore {
  let transport: BridgeTransport | null = null;
  let toastCounter = 0;
  const toastTimers = new Map<string, ReturnType<typeof setTimeout>>();

  return createStore<AlertsState>()((set, get) => {
    const send = async (command: Parameters<BridgeTransport["send"]>[0]): Promise<string | null> => {
      if (!transport) {
        set({ error: NOT_CONNECTED_TEXT });
        return NOT_CONNECTED_TEXT;
      }
      try {
        await transport.send(command);
        return null;
      } catch (e) {
        const text = errorText(e);
        set({ error: text });
        return text;
      }
    };

    const save = async (input: PriceAlert): Promise<string | null> => {
      const alert = normalizeAlert(input);
      const refusal = validateAlert(alert);
      if (refusal !== null) return refusal;
      const items = get().items;
      const exists = items.some((a) => a.id === alert.id);
      set({ items: exists ? items.map((a) => (a.id === alert.id ? alert : a)) : [...items, alert], error: null });
      return send({ type: "SET_ALERT", ...alert });
    };

    const dismissToast = (key: string) => {
      const timer = toastTimers.get(key);
      if (timer !== undefined) clearTimeout(timer);
      toastTimers.delete(key);
      set({ toasts: get().toasts.filter((t) => t.key !== key) });
    };

    return {
      items: [],
      accountLogin: null,
      error: null,
      fired: readFiredLog(),
      toasts: [],
      editor: null,
      prefs: readPrefs(),

      save,

      async remove(id) {
        set({ items: get().items.filter((a) => a.id !== id) });
        await send({ type: "DELETE_ALERT", id });
      },

      setActive(id, active) {
        const item = get().items.find((a) => a.id === id);
        return item ? save({ ...item, active }) : Promise.resolve(null);
      },

      moveLevel(id, price) {
        const item = get().items.find((a) => a.id === id);
        if (!item || !(price > 0)) return Promise.resolve(null);
        return save({ ...item, level: price, active: true });
      },

      openNew(partial = {}) {
        set({ editor: { draft: newAlert(partial), isNew: true } });
      },

      openEdit(id) {
        const item = get().items.find((a) => a.id === id);
        if (item) set({ editor: { draft: { ...item }, isNew: false } });
      },

      closeEditor() {
        set({ editor: null });
      },

      dismissToast,

      clearFired() {
        writeStorage(FIRED_LOG_KEY, "[]");
        set({ fired: [] });
      },

      setPrefs(partial) {
        const prefs = { ...get().prefs, ...partial };
        writeStorage(ALERT_PREFS_KEY, JSON.stringify(prefs));
        set({ prefs });
      },

      wire(t, options) {
        transport = t;
        let login: number | null = null;
        const onMessage = t.subscribe((msg) => {
          switch (msg.type) {
            case "ALERTS":
              set({ items: Array.isArray(msg.items) ? msg.items : [], accountLogin: msg.accountLogin, error: msg.error ?? null });
              return;
            case "BRIDGE_STATUS":
              if (!msg.mt5Connected || msg.accountLogin === null) {
                login = null;
                return;
              }
              if (msg.accountLogin === login) return;
              login = msg.accountLogin;
              t.send({ type: "GET_ALERTS" }).catch(() => {
                // Forgotten, so the next status asks again.
                login = null;
              });
              return;
            case "ALERT_FIRED": {
              if (get().fired.some((f) => f.eventId === msg.eventId)) return;
              const entry: FiredEntry = { ...msg, receivedAt: Date.now() };
              const fired = [entry, ...get().fired.filter((f) => f.eventId !== msg.eventId)].slice(0, FIRED_LOG_LIMIT);
              set({ fired });
              if (!options.notifications) return;
              writeStorage(FIRED_LOG_KEY, JSON.stringify(fired));
              const key = `t${++toastCounter}`;
              const toast: Toast = { key, title: firedTitle(msg), body: firedBody(msg) };
              const toasts = [...get().toasts, toast];
              for (const gone of toasts.slice(0, Math.max(0, toasts.length - TOAST_LIMIT))) dismissToast(gone.key);
              set({ toasts: [...get().toasts, toast].slice(-TOAST_LIMIT) });
              toastTimers.set(
                key,
                setTimeout(() => dismissToast(key), TOAST_MS),
              );
              const { prefs } = get();
              if (prefs.sound) options.effects?.chime();
              if (prefs.systemNotification) options.effects?.systemNotify(toast.title, toast.body);
              return;
            }
            default:
              return;
          }
        });
        const onStorage = (e: StorageEvent) => {
          if (e.key === FIRED_LOG_KEY) set({ fired: readFiredLog() });
        };
        if (typeof window !== "undefined") window.addEventListener("storage", onStorage);
        return () => {
          onMessage();
          if (typeof window !== "undefined") window.removeEventListener("storage", onStorage);
          for (const timer of toastTimers.values()) clearTimeout(timer);
          toastTimers.clear();
          if (transport === t) transport = null;
        };
      },
    };
  });
}

export function canAddAlert(items: readonly PriceAlert[]): boolean {
  return items.length < ALERTS_PER_ACCOUNT;
}
