// The clipboard text a drawing is copied as, so it can be pasted into any chart window.

import type { Drawing } from "./drawing";
import { normalizeDrawing } from "./normalizeDrawing";

export const DRAWING_CLIPBOARD_FORMAT = "varnello/drawing";
export const DRAWING_CLIPBOARD_VERSION = 1;
export const MAX_CLIPBOARD_TEXT = 65_536;

export function drawingToClipboardText(drawing: Drawing): string {
  return JSON.stringify({ format: DRAWING_CLIPBOARD_FORMAT, version: DRAWING_CLIPBOARD_VERSION, drawing });
}

/** The drawing of a copied envelope; null for any other text, which the browser then pastes itself. */
export function drawingFromClipboardText(text: string): Drawing | null {
  if (text.length === 0 || text.length > MAX_CLIPBOARD_TEXT || !text.trimStart().startsWith("{")) return null;
  let envelope: unknown;
  try {
    envelope = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof envelope !== "object" || envelope === null) return null;
  const { format, version, drawing } = envelope as Record<string, unknown>;
  if (format !== DRAWING_CLIPBOARD_FORMAT || version !== DRAWING_CLIPBOARD_VERSION) return null;
  return normalizeDrawing(drawing);
}
