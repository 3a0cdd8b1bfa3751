// The floating bar of the selected drawing: colour, width, dash, its short text, lock,
// settings and delete.
import { useTerminal, useTerminalStore } from "../../terminal/react/storeContext";
import { tradeDrawingOf } from "../model/drawingsSlice";
import type { Drawing, LineStyle } from "../model/drawing";
import "./editing.css";

export const SWATCHES = ["#38bdf8", "#facc15", "#22c55e", "#ef4444", "#a855f7", "#e2e8f0"] as const;
const TEXT_TOOLS = ["HLINE", "HRAY", "RECTANGLE", "TEXT", "TRENDLINE", "EXTENDED_LINE", "RAY", "VLINE"];
const LEVEL_LABELS = ["PDH", "PDL", "Asia High", "Asia Low"];

const isPosition = (tool: string) => tool === "LONG_POSITION" || tool === "SHORT_POSITION";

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
  if (drawing === undefined) return null;
  const s = () => store.getState();
  const { tool, style } = drawing;
  const colourKey = tool === "TEXT" ? "textColor" : "color";
  const colour = style[colourKey];
  const swallow = (e: React.SyntheticEvent) => e.stopPropagation();
  const firstLine = style.label.split("\n")[0] ?? "";
  return (
    <div className="vn-drawing-bar" role="toolbar" aria-label="Selected drawing controls" onPointerDown={swallow} onDoubleClick={swallow}>
      {!isPosition(tool) && (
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
      {!isPosition(tool) && tool !== "TEXT" && (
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
      {TEXT_TOOLS.includes(tool) && (
        <input
          type="text"
          aria-label="Drawing text"
          placeholder={tool === "TEXT" ? "Annotation..." : "Text (PDH...)"}
          value={firstLine}
          onChange={(e) => {
            const rest = style.label.split("\n").slice(1);
            s().updateDrawing(drawing.id, { style: { label: [e.target.value, ...rest].join("\n") } }, false);
          }}
        />
      )}
      {(tool === "HLINE" || tool === "HRAY") &&
        LEVEL_LABELS.map((label) => (
          <button key={label} type="button" onClick={() => s().updateDrawing(drawing.id, { style: { label } })}>
            {label}
          </button>
        ))}
      {isPosition(tool) && (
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
