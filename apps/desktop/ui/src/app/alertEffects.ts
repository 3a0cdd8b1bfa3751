// The sound and the system notification of a fired alert in this page.

import { insideShell, notifyOs } from "../shell/shell";
import type { AlertEffects } from "../terminal/alerts";

let audio: AudioContext | null = null;

function tone(ctx: AudioContext, frequency: number, start: number): void {
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.type = "sine";
  osc.frequency.value = frequency;
  gain.gain.setValueAtTime(0.0001, start);
  gain.gain.exponentialRampToValueAtTime(0.25, start + 0.02);
  gain.gain.exponentialRampToValueAtTime(0.0001, start + 0.35);
  osc.connect(gain).connect(ctx.destination);
  osc.start(start);
  osc.stop(start + 0.4);
}

export function chime(): void {
  try {
    audio ??= new AudioContext();
    if (audio.state === "suspended") audio.resume().catch(() => undefined);
    const t = audio.currentTime;
    tone(audio, 880, t);
    tone(audio, 1318.5, t + 0.16);
  } catch {
    // A page without sound still shows the pop-up.
  }
}

export type NotificationPermissionState = "granted" | "denied" | "default" | "unsupported";

export function notificationPermission(): NotificationPermissionState {
  if (insideShell()) return "granted";
  if (typeof Notification === "undefined") return "unsupported";
  return Notification.permission;
}

export async function requestNotificationPermission(): Promise<NotificationPermissionState> {
  if (insideShell()) return "granted";
  if (typeof Notification === "undefined") return "unsupported";
  return Notification.requestPermission();
}

export function systemNotify(title: string, body: string): void {
  if (insideShell()) {
    notifyOs(title, body).catch(() => undefined);
    return;
  }
  if (typeof Notification === "undefined") return;
  if (Notification.permission === "default") {
    Notification.requestPermission().catch(() => undefined);
    return;
  }
  if (Notification.permission !== "granted") return;
  try {
    new Notification(title, { body, tag: "varnello-alert" });
  } catch {
    // Some browsers allow notifications only from a service worker.
  }
}

export const pageAlertEffects: AlertEffects = { chime, systemNotify };
