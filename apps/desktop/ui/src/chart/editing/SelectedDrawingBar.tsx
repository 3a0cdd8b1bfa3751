// The floating bar of the selected drawing: colour, width, dash, its short text, settings,
// sharing with followers (for a trader with a mentor profile), lock and delete.
import { useTerminal, useTerminalStore } from "../../terminal/react/storeContext";
import { tradeDrawingOf } from "../model/drawingsSlice";
import { SHARED_DRAWING_LIMIT, sharedDrawingCount, type Drawing, type LineStyle } from "../model/drawing";
import { SHARE_COLOR, ShareIcon } from "../toolbar/shareIcon";
import { drawingToolDef } from "../tools/registry";
import type { ToolBar } from "../tools/types";
import { useSharingOffered } from "../view/useMentorDrawings";
import "./editing.css";

export const SWATCHES = ["#38bdf8", "#facc15", "#22c55e", "#ef4444", "#a855f7", "#e2e8f0"] as const;
const LEVEL_LABELS = ["PDH", "PDL", "Asia High", "Asia Low"];
// A tool this program does not make gets the colour and line controls.
const UNKNOWN_TOOL_BAR: ToolBar = { colour: "color", line: true };

/** |target − entry| / |entry − stop| to 2 decimals, or "-" when either distance is 0. */
export function rewardToRisk(d: Pick<Drawing, "p1" | "p2" | "p3">): string {
  if (d.p2 === undefined || d.p3 === undefined) return "-";
  const reward = Math.abs(d.p2.price - d.p1.price);
  const risk = Math.abs(d.p1.price - d.p3.price);
  if (reward === 0 || risk === 0) return "-";
  return String(Math.round((reward / risk) * 100) / 100);
}

export function SelectedDrawingBar() {
  const store = useTerminalStore();
  const drawing = useTerminal((s) => s.drawings.find((d) => d.id === s.selectedDrawingId));
  const sharing = useSharingOffered();
  const atLimit = useTerminal((s) => sharedDrawingCount(s.drawings) >= SHARED_DRAWING_LIMIT);
  if (drawing === undefined) return null;
  const s = () => store.getState();
  const { style } = drawing;
  const bar = drawingToolDef(drawing.tool)?.bar ?? UNKNOWN_TOOL_BAR;
  const colourKey = bar.colour === false ? "color" : bar.colour;
  const colour = style[colourKey];
  const swallow = (e: React.SyntheticEvent) => e.stopPropagation();
  const firstLine = style.label.split("\n")[0] ?? "";
  return (
    <div className="vn-drawing-bar" role="toolbar" aria-label="Selected drawing controls" onPointerDown={swallow} onDoubleClick={swallow}>
      {bar.colour !== false && (
        <>
          {SWATCHES.map((c) => (
            <button
              key={c}
              type="button"
              className="vn-drawing-bar__swatch"
              style={{ background: c }}
              aria-label={`Color ${c}`}
              aria-pressed={colour.toLowerCase() === c}
              onClick={() => s().updateDrawing(drawing.id, { style: { [colourKey]: c } })}
            />
          ))}
          <input
            type="color"
            aria-label="Custom color"
            value={/^#[0-9a-f]{6}$/i.test(colour) ? colour : "#38bdf8"}
            onChange={(e) => s().updateDrawing(drawing.id, { style: { [colourKey]: e.target.value } }, false)}
          />
        </>
      )}
      {bar.line && (
        <>
          <select aria-label="Line thickness" value={style.lineWidth} onChange={(e) => s().updateDrawing(drawing.id, { style: { lineWidth: Number(e.target.value) } })}>
            {[1, 2, 3, 4].map((w) => (
              <option key={w} value={w}>
                {w}px
              </option>
            ))}
          </select>
          <select aria-label="Line style" value={style.lineStyle} onChange={(e) => s().updateDrawing(drawing.id, { style: { lineStyle: e.target.value as LineStyle } })}>
            <option value="solid">Solid</option>
            <option value="dashed">Dashed</option>
            <option value="dotted">Dotted</option>
          </select>
        </>
      )}
      {bar.textPlaceholder !== undefined && (
        <input
          type="text"
          aria-label="Drawing text"
          placeholder={bar.textPlaceholder}
          value={firstLine}
          onChange={(e) => {
            const rest = style.label.split("\n").slice(1);
            s().updateDrawing(drawing.id, { style: { label: [e.target.value, ...rest].join("\n") } }, false);
          }}
        />
      )}
      {bar.levelLabels === true &&
        LEVEL_LABELS.map((label) => (
          <button key={label} type="button" onClick={() => s().updateDrawing(drawing.id, { style: { label } })}>
            {label}
          </button>
        ))}
      {bar.trade === true && (
        <button
          type="button"
          onClick={() => {
            const trade = tradeDrawingOf(drawing);
            if (trade !== null) s().syncOrderDraftFromDrawing(trade);
          }}
        >
          R:R 1:{rewardToRisk(drawing)} • Sync Ticket
        </button>
      )}
      <button type="button" title="Settings (double-click the drawing)" aria-label="Settings (double-click the drawing)" onClick={() => s().openDrawingSettings(drawing.id)}>
        ⚙
      </button>
      {sharing && <ShareToggle drawing={drawing} atLimit={atLimit} onToggle={() => s().updateDrawing(drawing.id, { shared: drawing.shared !== true })} />}
      <button
        type="button"
        title={drawing.locked ? "Unlock drawing" : "Lock drawing position"}
        aria-label={drawing.locked ? "Unlock drawing" : "Lock drawing position"}
        aria-pressed={drawing.locked}
        onClick={() => s().updateDrawing(drawing.id, { locked: !drawing.locked })}
      >
        <svg width="14" height="14" viewBox="0 0 28 28" aria-hidden="true">
          <path d={drawing.locked ? "M9 13V10a5 5 0 0 1 10 0v3" : "M9 13V10a5 5 0 0 1 9.5-2"} fill="none" stroke="currentColor" strokeWidth="2" />
          <rect x="7" y="13" width="14" height="10" rx="2" fill="none" stroke="currentColor" strokeWidth="2" />
        </svg>
      </button>
      <button type="button" title="Delete drawing (Del)" aria-label="Delete drawing (Del)" onClick={() => s().removeDrawing(drawing.id)}>
        <svg width="14" height="14" viewBox="0 0 28 28" aria-hidden="true">
          <path d="M7 9h14M11 9V6h6v3M9 9l1 14h8l1-14" fill="none" stroke="currentColor" strokeWidth="2" />
        </svg>
      </button>
    </div>
  );
}

function ShareToggle({ drawing, atLimit, onToggle }: { drawing: Drawing; atLimit: boolean; onToggle: () => void }) {
  const shared = drawing.shared === true;
  const title = shared
    ? "Shared with your followers. Click to stop sharing it"
    : atLimit
      ? `You share ${SHARED_DRAWING_LIMIT} drawings, the most allowed. Stop sharing one first`
      : "Share with followers";
  return (
    <button type="button" title={title} aria-label={title} aria-pressed={shared} disabled={atLimit && !shared} style={shared ? { color: SHARE_COLOR } : undefined} onClick={onToggle}>
      <ShareIcon size={14} />
    </button>
  );
}
