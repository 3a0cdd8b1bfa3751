// Chart snapshots: the chart's picture framed with a header (product, symbol, timeframe,
// time) and a footer, copied to the clipboard or saved. The chart view registers the
// provider of the picture; the journal's captures use the same framing.
import { insideShell, openSnapshotFolder as openFolderInShell, saveSnapshot as saveInShell } from "../shell/shell";

export type SnapshotProvider = () => HTMLCanvasElement | null;

export interface SnapshotCaption {
  symbol: string;
  timeframe: string;
  note?: string;
}

export const NOT_READY_TEXT = "The chart is not ready yet";
export const ENCODE_FAILED_TEXT = "Could not encode the image";
export const NO_IMAGE_CLIPBOARD_TEXT = "Copying images is not supported here; use Save instead";
export const PRODUCT_ADDRESS = "varnello.app";

let provider: SnapshotProvider | null = null;

/** Makes `p` the window's provider; the answer removes it while it is still the one. */
export function registerSnapshotProvider(p: SnapshotProvider): () => void {
  provider = p;
  return () => {
    if (provider === p) provider = null;
  };
}

export function captionText(caption: SnapshotCaption): string {
  return [caption.symbol, caption.timeframe, caption.note ?? ""].filter((part) => part !== "").join(" · ");
}

/** The chart caption: "Simulator" on the simulated bridge, "Replay" while replaying. */
export function chartCaption(symbol: string, timeframe: string, simulated: boolean, replaying: boolean): SnapshotCaption {
  const note = [simulated ? "Simulator" : "", replaying ? "Replay" : ""].filter((n) => n !== "").join(" · ");
  return note === "" ? { symbol, timeframe } : { symbol, timeframe, note };
}

export interface FrameMeasures {
  header: number;
  footer: number;
  margin: number;
  line: number;
  mark: number;
}

export function frameMeasures(devicePixelRatio: number): FrameMeasures {
  const r = devicePixelRatio > 0 ? devicePixelRatio : 1;
  return { header: Math.round(40 * r), footer: Math.round(26 * r), margin: Math.round(14 * r), line: Math.max(1, Math.round(r)), mark: 18 * r };
}

const FONT_FAMILY = 'system-ui, -apple-system, "Segoe UI", sans-serif';

const FRAME_COLOURS = {
  surface: ["--bg-surface", "#121826"],
  primary: ["--text-primary", "#e2e8f0"],
  muted: ["--text-muted", "#8c9bb3"],
  accent: ["--color-accent", "#38bdf8"],
  border: ["--border-subtle", "rgba(140,155,179,0.25)"],
} as const;

type FrameColours = Record<keyof typeof FRAME_COLOURS, string>;

/** The style variables as the application's shell element resolves them at this moment. */
function frameColours(): FrameColours {
  const host = document.querySelector(".vn-shell, .vn-chart-window") ?? document.body;
  const probe = document.createElement("span");
  probe.style.display = "none";
  host.appendChild(probe);
  const out = {} as FrameColours;
  for (const [name, [variable, fallback]] of Object.entries(FRAME_COLOURS) as [keyof FrameColours, readonly [string, string]][]) {
    probe.style.color = "";
    probe.style.color = `var(${variable}, ${fallback})`;
    const value = getComputedStyle(probe).color;
    out[name] = value === "" ? fallback : value;
  }
  probe.remove();
  return out;
}

let mark: HTMLImageElement | null = null;
function productMark(): HTMLImageElement | null {
  if (mark === null && typeof Image !== "undefined") {
    mark = new Image();
    mark.src = "./favicon.svg";
  }
  return mark !== null && mark.complete && mark.naturalWidth > 0 ? mark : null;
}

/** The header's local date and time, on the clock the chart settings choose. */
export function snapshotTimeText(time: Date, hour12: boolean): string {
  const options: Intl.DateTimeFormatOptions = { year: "numeric", month: "short", day: "numeric", hour: "2-digit", minute: "2-digit", hour12 };
  try {
    return time.toLocaleString(undefined, options);
  } catch {
    // A system without a locale reports "C", which Intl rejects.
    return time.toLocaleString("en-US", options);
  }
}

/** The framed picture of the chart, or null with no provider or an empty picture. */
export function framedSnapshot(caption: SnapshotCaption, time: Date = new Date(), hour12 = false): HTMLCanvasElement | null {
  const chart = provider?.() ?? null;
  if (chart === null || chart.width === 0 || chart.height === 0) return null;
  const m = frameMeasures(window.devicePixelRatio);
  const r = window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
  const colours = frameColours();
  const canvas = document.createElement("canvas");
  canvas.width = chart.width;
  canvas.height = chart.height + m.header + m.footer;
  const ctx = canvas.getContext("2d");
  if (ctx === null) return null;
  const W = canvas.width;
  ctx.fillStyle = colours.surface;
  ctx.fillRect(0, 0, W, canvas.height);
  ctx.drawImage(chart, 0, m.header);
  ctx.fillStyle = colours.border;
  ctx.fillRect(0, m.header - m.line, W, m.line);
  ctx.fillRect(0, m.header + chart.height, W, m.line);

  const mid = m.header / 2;
  ctx.textBaseline = "middle";
  const icon = productMark();
  if (icon !== null) {
    ctx.drawImage(icon, m.margin, mid - m.mark / 2, m.mark, m.mark);
  } else {
    ctx.fillStyle = colours.accent;
    ctx.beginPath();
    ctx.roundRect(m.margin, mid - m.mark / 2, m.mark, m.mark, 4 * r);
    ctx.fill();
  }
  let x = m.margin + m.mark + 7 * r;
  ctx.textAlign = "left";
  ctx.font = `700 ${14 * r}px ${FONT_FAMILY}`;
  ctx.fillStyle = colours.primary;
  ctx.fillText("Varnello", x, mid);
  x += ctx.measureText("Varnello").width + 16 * r;
  ctx.font = `600 ${13 * r}px ${FONT_FAMILY}`;
  ctx.fillText(captionText(caption), x, mid);
  ctx.textAlign = "right";
  ctx.font = `500 ${11.5 * r}px ${FONT_FAMILY}`;
  ctx.fillStyle = colours.muted;
  ctx.fillText(snapshotTimeText(time, hour12), W - m.margin, mid);

  const footerMid = m.header + chart.height + m.footer / 2;
  ctx.font = `500 ${11 * r}px ${FONT_FAMILY}`;
  ctx.textAlign = "left";
  ctx.fillStyle = colours.muted;
  ctx.fillText("Charted with Varnello Terminal", m.margin, footerMid);
  ctx.textAlign = "right";
  ctx.fillStyle = colours.accent;
  ctx.fillText(PRODUCT_ADDRESS, W - m.margin, footerMid);
  return canvas;
}

/** The framed picture as PNG bytes; null when there is no picture. */
export async function snapshotPng(caption: SnapshotCaption, hour12 = false): Promise<Blob | null> {
  const canvas = framedSnapshot(caption, new Date(), hour12);
  if (canvas === null) return null;
  const blob = await new Promise<Blob | null>((ok) => canvas.toBlob(ok, "image/png"));
  if (blob === null) throw new Error(ENCODE_FAILED_TEXT);
  return blob;
}

function clean(part: string): string {
  const text = part.replace(/[^A-Za-z0-9.-]+/g, "-").replace(/^[-.]+|[-.]+$/g, "");
  return text === "" ? "chart" : text;
}

const pad2 = (n: number) => String(n).padStart(2, "0");

/** "Varnello_XAUUSD_M15_2025-03-05_14-07-09.png", in local time. */
export function snapshotFileName(caption: Pick<SnapshotCaption, "symbol" | "timeframe">, time: Date = new Date()): string {
  const date = `${time.getFullYear()}-${pad2(time.getMonth() + 1)}-${pad2(time.getDate())}`;
  const clock = `${pad2(time.getHours())}-${pad2(time.getMinutes())}-${pad2(time.getSeconds())}`;
  return `Varnello_${clean(caption.symbol)}_${clean(caption.timeframe)}_${date}_${clock}.png`;
}

/** The framed picture, or the error "The chart is not ready yet" when there is none. */
export async function readySnapshotPng(caption: SnapshotCaption, hour12 = false): Promise<Blob> {
  const image = await snapshotPng(caption, hour12);
  if (image === null) throw new Error(NOT_READY_TEXT);
  return image;
}

/**
 * Puts the picture on the clipboard. The write is asked for at once, with the picture still to
 * come: the program's web view allows it only while the press or key that asked is being handled,
 * which is over by the time the picture is encoded. A refusal says to use Save instead; a picture
 * that could not be made keeps its own text.
 */
export async function copySnapshot(image: Promise<Blob>): Promise<void> {
  if (typeof ClipboardItem === "undefined" || !("clipboard" in navigator) || typeof navigator.clipboard.write !== "function") {
    await image;
    throw new Error(NO_IMAGE_CLIPBOARD_TEXT);
  }
  try {
    await navigator.clipboard.write([new ClipboardItem({ "image/png": image })]);
  } catch {
    await image;
    throw new Error(NO_IMAGE_CLIPBOARD_TEXT);
  }
}

/** Saves the picture: the desktop program answers the saved path; a browser downloads it. */
export async function saveSnapshot(image: Blob, fileName: string): Promise<string | null> {
  if (insideShell()) return saveInShell(new Uint8Array(await image.arrayBuffer()), fileName);
  const url = URL.createObjectURL(image);
  const a = document.createElement("a");
  a.href = url;
  a.download = fileName;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
  return null;
}

export async function openSnapshotFolder(): Promise<void> {
  await openFolderInShell();
}

/** The folder of a saved file's path, as the notice names it. */
export function folderOf(path: string): string {
  const cut = path.lastIndexOf("/");
  return cut > 0 ? path.slice(0, cut) : path;
}
