// The drawing settings dialog: every style option of the drawing's tool, its text, its exact
// coordinates and the timeframes it shows on. Each change shows at once; "Ok" makes them one
// undo step, "Cancel" puts the drawing back as it was when the dialog opened.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTerminal, useTerminalStore } from "../../terminal/react/storeContext";
import { useTimeContext } from "../useTimeContext";
import { formatPrice, roundTo } from "../../terminal/numbers";
import { TIMEFRAMES } from "../../terminal/protocol";
import { toolName } from "../interaction/tools";
import { STATS_POSITIONS, TEXT_H_ALIGNS, TEXT_V_ALIGNS, fibLevelColor, type AnchorPoint, type Drawing, type DrawingStyle, type LineEnd, type StatsMode } from "../model/drawing";
import type { DrawingPatch } from "../model/drawingHistory";
import { fromDateTimeLocalValue, toDateTimeLocalValue } from "../model/timeZones";
import { Check, Choice, Colour, NumberField, Opacity, STYLES, TimeField, WIDTHS } from "./fields";
import { TemplateMenu } from "./TemplateMenu";

const TEXT_TAB_TOOLS = ["TRENDLINE", "EXTENDED_LINE", "RAY", "VLINE", "HLINE", "HRAY", "RECTANGLE", "TEXT"];
const FONT_SIZES = [10, 11, 12, 14, 16, 20, 24, 28, 32, 40].map((n) => [n, String(n)] as const);
const ENDS = [
  ["normal", "Normal"],
  ["arrow", "Arrow"],
] as const satisfies readonly (readonly [LineEnd, string])[];
const STATS = [
  ["hidden", "Hidden"],
  ["compact", "Compact"],
  ["full", "Values"],
] as const satisfies readonly (readonly [StatsMode, string])[];
const H_ALIGN_LABELS = { left: "Left", center: "Center", right: "Right" } as const;
const V_ALIGN_LABELS = { top: "Top", middle: "Middle", bottom: "Bottom" } as const;

type Tab = "Style" | "Text" | "Coordinates" | "Visibility";

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="vn-dd-row">
      <span className="vn-dd-row__label">{label}</span>
      <div className="vn-dd-row__controls">{children}</div>
    </div>
  );
}

interface EditProps {
  d: Drawing;
  set: (style: Partial<DrawingStyle>) => void;
}

function LineRow({ d, set, label = "Line" }: EditProps & { label?: string }) {
  const s = d.style;
  return (
    <Row label={label}>
      <Colour label={`${label} colour`} value={s.color} onChange={(color) => set({ color })} />
      <Opacity label={`${label} opacity`} value={s.lineOpacity} onChange={(lineOpacity) => set({ lineOpacity })} />
      <Choice label="Line width" value={s.lineWidth} options={WIDTHS} onChange={(lineWidth) => set({ lineWidth })} />
      <Choice label="Line style" value={s.lineStyle} options={STYLES} onChange={(lineStyle) => set({ lineStyle })} />
    </Row>
  );
}

function Background({ d, set }: EditProps) {
  const s = d.style;
  return (
    <Row label="Background">
      <Check label="Fill background" checked={s.fillEnabled} onChange={(fillEnabled) => set({ fillEnabled })} />
      <Colour label="Background colour" value={s.fillColor} onChange={(fillColor) => set({ fillColor })} />
      <Opacity label="Background opacity" value={s.fillOpacity} onChange={(fillOpacity) => set({ fillOpacity })} />
    </Row>
  );
}

function Extend({ d, set }: EditProps) {
  return (
    <Row label="Extend">
      <Check label="Left" checked={d.style.extendLeft} onChange={(extendLeft) => set({ extendLeft })} />
      <Check label="Right" checked={d.style.extendRight} onChange={(extendRight) => set({ extendRight })} />
    </Row>
  );
}

function Stats({ d, set, withPosition }: EditProps & { withPosition: boolean }) {
  const s = d.style;
  return (
    <Row label="Stats">
      <Choice label="Stats" value={s.stats} options={STATS} onChange={(stats) => set({ stats })} />
      {withPosition && (
        <Choice label="Stats position" value={s.statsPosition} options={STATS_POSITIONS.map((p) => [p, H_ALIGN_LABELS[p]] as const)} onChange={(statsPosition) => set({ statsPosition })} />
      )}
      <Check label="Always show stats" checked={s.alwaysShowStats} onChange={(alwaysShowStats) => set({ alwaysShowStats })} />
    </Row>
  );
}

function LineEnds({ d, set }: EditProps) {
  return (
    <Row label="Line ends">
      <label>
        Start <Choice label="Start" value={d.style.leftEnd} options={ENDS} onChange={(leftEnd) => set({ leftEnd })} />
      </label>
      <label>
        End <Choice label="End" value={d.style.rightEnd} options={ENDS} onChange={(rightEnd) => set({ rightEnd })} />
      </label>
    </Row>
  );
}

function FibStyle({ d, set }: EditProps) {
  const s = d.style;
  const levels = s.fibLevels;
  const setLevel = (i: number, patch: Partial<(typeof levels)[number]>) => set({ fibLevels: levels.map((l, j) => (j === i ? { ...l, ...patch } : l)) });
  return (
    <>
      <Row label="Trend line">
        <Check label="Show" checked={s.fibShowTrendLine} onChange={(fibShowTrendLine) => set({ fibShowTrendLine })} />
        <Colour label="Trend line colour" value={s.color} onChange={(color) => set({ color })} />
      </Row>
      <Row label="Levels line">
        <Choice label="Line width" value={s.lineWidth} options={WIDTHS} onChange={(lineWidth) => set({ lineWidth })} />
        <Choice label="Line style" value={s.lineStyle} options={STYLES} onChange={(lineStyle) => set({ lineStyle })} />
        <Opacity label="Levels opacity" value={s.lineOpacity} onChange={(lineOpacity) => set({ lineOpacity })} />
      </Row>
      <div className="vn-dd-levels">
        {levels.map((l, i) => (
          <div key={i} className="vn-dd-level">
            <input type="checkbox" aria-label={`Show level ${l.value}`} checked={l.enabled} onChange={(e) => setLevel(i, { enabled: e.target.checked })} />
            <NumberField label={`Level ${l.value}`} value={l.value} step={0.001} format={String} onChange={(value) => setLevel(i, { value })} />
            <Colour label={`Level ${l.value} colour`} value={l.color} onChange={(color) => setLevel(i, { color })} />
            <button type="button" className="icon" aria-label={`Remove level ${l.value}`} onClick={() => set({ fibLevels: levels.filter((_, j) => j !== i) })}>
              ×
            </button>
          </div>
        ))}
      </div>
      <button
        type="button"
        onClick={() => {
          const value = roundTo(levels.reduce((m, l) => Math.max(m, l.value), 0) + 0.5, 3);
          set({ fibLevels: [...levels, { value, enabled: true, color: fibLevelColor(value) }] });
        }}
      >
        + Add level
      </button>
      <Extend d={d} set={set} />
      <Row label="Background">
        <Check label="Fill between levels" checked={s.fillEnabled} onChange={(fillEnabled) => set({ fillEnabled })} />
        <Opacity label="Fill opacity" value={s.fillOpacity} max={60} onChange={(fillOpacity) => set({ fillOpacity })} />
      </Row>
      <Row label="Labels">
        <Check label="Levels" checked={s.fibShowLevels} onChange={(fibShowLevels) => set({ fibShowLevels })} />
        <Check label="Prices" checked={s.fibShowPrices} onChange={(fibShowPrices) => set({ fibShowPrices })} />
        <Choice label="Labels position" value={s.textHAlign} options={TEXT_H_ALIGNS.map((a) => [a, H_ALIGN_LABELS[a]] as const)} onChange={(textHAlign) => set({ textHAlign })} />
      </Row>
      <Row label="Font">
        <Choice label="Font size" value={s.fontSize} options={FONT_SIZES} onChange={(fontSize) => set({ fontSize })} />
      </Row>
      <Check label="Reverse" checked={s.fibReverse} onChange={(fibReverse) => set({ fibReverse })} />
    </>
  );
}

function StyleTab({ d, set }: EditProps) {
  const s = d.style;
  switch (d.tool) {
    case "TRENDLINE":
    case "EXTENDED_LINE":
    case "RAY":
      return (
        <>
          <LineRow d={d} set={set} />
          <LineEnds d={d} set={set} />
          {d.tool !== "RAY" && <Extend d={d} set={set} />}
          <Check label="Middle point" checked={s.showMidpoint} onChange={(showMidpoint) => set({ showMidpoint })} />
          <Check label="Price labels" checked={s.showPriceLabels} onChange={(showPriceLabels) => set({ showPriceLabels })} />
          <Stats d={d} set={set} withPosition />
        </>
      );
    case "PATH":
      return (
        <>
          <LineRow d={d} set={set} />
          <LineEnds d={d} set={set} />
        </>
      );
    case "PARALLEL_CHANNEL":
    case "REGRESSION":
      return (
        <>
          <LineRow d={d} set={set} />
          <Background d={d} set={set} />
          <Check label={d.tool === "REGRESSION" ? "Regression line" : "Middle line"} checked={s.showMidline} onChange={(showMidline) => set({ showMidline })} />
          {d.tool === "REGRESSION" && <p className="muted">Fitted to the closes between the two points; the outer lines are 2 standard deviations away.</p>}
        </>
      );
    case "CIRCLE":
      return (
        <>
          <LineRow d={d} set={set} label="Border" />
          <Background d={d} set={set} />
        </>
      );
    case "HLINE":
    case "HRAY":
      return (
        <>
          <LineRow d={d} set={set} />
          <Check label="Price label" checked={s.showPriceLabels} onChange={(showPriceLabels) => set({ showPriceLabels })} />
        </>
      );
    case "RECTANGLE":
      return (
        <>
          <LineRow d={d} set={set} label="Border" />
          <Background d={d} set={set} />
          <Extend d={d} set={set} />
          <Check label="Middle line" checked={s.showMidline} onChange={(showMidline) => set({ showMidline })} />
          <Check label="Price labels" checked={s.showPriceLabels} onChange={(showPriceLabels) => set({ showPriceLabels })} />
          <Stats d={d} set={set} withPosition />
        </>
      );
    case "FIBONACCI":
      return <FibStyle d={d} set={set} />;
    case "LONG_POSITION":
    case "SHORT_POSITION":
      return (
        <>
          <Row label="Target zone">
            <Colour label="Target zone" value={s.profitColor} onChange={(profitColor) => set({ profitColor })} />
          </Row>
          <Row label="Stop zone">
            <Colour label="Stop zone" value={s.stopColor} onChange={(stopColor) => set({ stopColor })} />
          </Row>
          <Row label="Opacity">
            <Opacity label="Opacity" value={s.fillOpacity} onChange={(fillOpacity) => set({ fillOpacity })} />
          </Row>
          <Row label="Lot size">
            <NumberField label="Lot size" value={s.positionLots} step={0.01} min={0} format={String} onChange={(v) => set({ positionLots: Math.max(0, v) })} />
            <span className="muted">0 = points only</span>
          </Row>
          <Stats d={d} set={set} withPosition={false} />
        </>
      );
    case "TEXT":
      return (
        <>
          <Background d={d} set={set} />
          <Row label="Border">
            <Check label="Show border" checked={s.textBorder} onChange={(textBorder) => set({ textBorder })} />
            <Colour label="Border colour" value={s.color} onChange={(color) => set({ color })} />
            <Opacity label="Border opacity" value={s.lineOpacity} onChange={(lineOpacity) => set({ lineOpacity })} />
          </Row>
        </>
      );
    default:
      return <LineRow d={d} set={set} />;
  }
}

function TextTab({ d, set, focus }: EditProps & { focus: boolean }) {
  const s = d.style;
  return (
    <>
      <Row label="Text">
        <Colour label="Text colour" value={s.textColor} onChange={(textColor) => set({ textColor })} />
        <Choice label="Font size" value={s.fontSize} options={FONT_SIZES} onChange={(fontSize) => set({ fontSize })} />
        <button type="button" aria-pressed={s.bold} onClick={() => set({ bold: !s.bold })}>
          B
        </button>
        <button type="button" aria-pressed={s.italic} onClick={() => set({ italic: !s.italic })}>
          I
        </button>
      </Row>
      <textarea rows={4} aria-label="Drawing text" placeholder="Add text" value={s.label} autoFocus={focus} onChange={(e) => set({ label: e.target.value })} />
      <Row label="Alignment">
        <Choice label="Horizontal alignment" value={s.textHAlign} options={TEXT_H_ALIGNS.map((a) => [a, H_ALIGN_LABELS[a]] as const)} onChange={(textHAlign) => set({ textHAlign })} />
        {d.tool !== "TEXT" && (
          <Choice label="Vertical alignment" value={s.textVAlign} options={TEXT_V_ALIGNS.map((a) => [a, V_ALIGN_LABELS[a]] as const)} onChange={(textVAlign) => set({ textVAlign })} />
        )}
      </Row>
    </>
  );
}

function CoordinatesTab({ d, patch, digits }: { d: Drawing; patch: (p: DrawingPatch) => void; digits: number }) {
  const ctx = useTimeContext();
  const step = 10 ** -digits;
  const price = (label: string, p: AnchorPoint, write: (p: AnchorPoint) => void) => (
    <NumberField label={`${label} price`} value={p.price} step={step} format={(v) => formatPrice(v, digits)} onChange={(v) => write({ ...p, price: v })} />
  );
  const time = (label: string, p: AnchorPoint, write: (p: AnchorPoint) => void) => (
    <TimeField label={`${label} time`} value={p.time} toText={(v) => toDateTimeLocalValue(v, ctx)} fromText={(t) => fromDateTimeLocalValue(t, ctx)} onChange={(v) => write({ ...p, time: v })} />
  );
  const both = (label: string, p: AnchorPoint | undefined, write: (p: AnchorPoint) => void) =>
    p === undefined ? null : (
      <Row key={label} label={label}>
        {price(label, p, write)}
        {time(label, p, write)}
      </Row>
    );
  const { p1, p2, p3 } = d;
  switch (d.tool) {
    case "PEN":
      return <p className="muted">A freehand drawing has no points to edit: drag it to move it.</p>;
    case "PATH": {
      const points = d.points ?? [p1];
      return <>{points.map((p, i) => both(`Point ${i + 1}`, p, (q) => patch({ points: points.map((x, j) => (j === i ? q : x)) })))}</>;
    }
    case "CIRCLE":
      return (
        <>
          {both("Centre", p1, (q) => patch({ p1: q }))}
          {both("Edge", p2, (q) => patch({ p2: q }))}
        </>
      );
    case "HLINE":
      return <Row label="Price">{price("Price", p1, (q) => patch({ p1: q }))}</Row>;
    case "VLINE":
      return <Row label="Time">{time("Time", p1, (q) => patch({ p1: q }))}</Row>;
    case "REGRESSION":
      return (
        <>
          <Row label="Start">{time("Start", p1, (q) => patch({ p1: q }))}</Row>
          {p2 !== undefined && <Row label="End">{time("End", p2, (q) => patch({ p2: q }))}</Row>}
        </>
      );
    case "PARALLEL_CHANNEL":
      return (
        <>
          {both("Point 1", p1, (q) => patch(p3 === undefined ? { p1: q } : { p1: q, p3: { ...p3, time: q.time } }))}
          {both("Point 2", p2, (q) => patch({ p2: q }))}
          {p3 !== undefined && <Row label="Second line">{price("Second line", p3, (q) => patch({ p3: { ...q, time: p1.time } }))}</Row>}
          <p className="muted">The second line's price at point 1's time; it runs parallel to the first.</p>
        </>
      );
    case "LONG_POSITION":
    case "SHORT_POSITION":
      return (
        <>
          {both("Entry", p1, (q) => patch({ p1: q }))}
          {p2 !== undefined && <Row label="Target">{price("Target", p2, (q) => patch({ p2: q }))}</Row>}
          {p3 !== undefined && <Row label="Stop">{price("Stop", p3, (q) => patch({ p3: q }))}</Row>}
          {p2 !== undefined && p3 !== undefined && (
            <Row label="End time">{time("End", p2, (q) => patch({ p2: { ...p2, time: q.time }, p3: { ...p3, time: q.time } }))}</Row>
          )}
        </>
      );
    default:
      return (
        <>
          {both(p2 === undefined ? "Point" : "Point 1", p1, (q) => patch({ p1: q }))}
          {both("Point 2", p2, (q) => patch({ p2: q }))}
        </>
      );
  }
}

function VisibilityTab({ d, patch }: { d: Drawing; patch: (p: DrawingPatch) => void }) {
  const on = new Set<string>(d.timeframes);
  const all = TIMEFRAMES.every((tf) => on.has(tf));
  return (
    <>
      <Check label="All timeframes" checked={all} onChange={(v) => patch({ timeframes: v ? [...TIMEFRAMES] : [] })} />
      <div className="vn-dd-timeframes">
        {TIMEFRAMES.map((tf) => (
          <Check key={tf} label={tf} checked={on.has(tf)} onChange={(v) => patch({ timeframes: TIMEFRAMES.filter((t) => (t === tf ? v : on.has(t))) })} />
        ))}
      </div>
      {on.size === 0 && <p className="muted">Hidden on every timeframe.</p>}
    </>
  );
}

export function DrawingSettingsDialog() {
  const store = useTerminalStore();
  const id = useTerminal((s) => s.drawingSettingsId);
  const drawing = useTerminal((s) => (s.drawingSettingsId === null ? undefined : s.drawings.find((d) => d.id === s.drawingSettingsId)));
  const open = id !== null && drawing !== undefined;
  useEffect(() => {
    if (id !== null && drawing === undefined) store.getState().openDrawingSettings(null);
  }, [id, drawing, store]);
  return open ? <SettingsDialog key={drawing.id} current={drawing} /> : null;
}

function SettingsDialog({ current }: { current: Drawing }) {
  const store = useTerminalStore();
  // The drawing as it was when the dialog opened: what Cancel puts back.
  const [opening] = useState(current);
  const d = useTerminal((s) => s.drawings.find((x) => x.id === opening.id)) ?? opening;
  const digits = useTerminal((s) => s.symbolInfos[opening.symbol]?.digits ?? (opening.symbol === "XAUUSD" ? 2 : 5));
  const hasText = TEXT_TAB_TOOLS.includes(d.tool);
  const [tab, setTab] = useState<Tab>(d.tool === "TEXT" ? "Text" : "Style");
  const [offset, setOffset] = useState({ x: 0, y: 0 });
  const drag = useRef<{ x: number; y: number; ox: number; oy: number } | null>(null);
  const tabRef = useRef<HTMLButtonElement>(null);
  const name = toolName(d.tool);

  const patch = (p: DrawingPatch) => store.getState().updateDrawing(opening.id, p, false);
  const set = (style: Partial<DrawingStyle>) => patch({ style });
  const close = () => store.getState().openDrawingSettings(null);
  const cancel = () => {
    store.getState().restoreDrawing(opening);
    close();
  };
  const ok = () => {
    store.getState().commitDrawingEdit(opening);
    close();
  };
  const cancelRef = useRef(cancel);
  useEffect(() => {
    cancelRef.current = cancel;
  });
  useEffect(() => {
    if (d.tool !== "TEXT") tabRef.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      cancelRef.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
    // Focus goes in once, when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const tabs: Tab[] = hasText ? ["Style", "Text", "Coordinates", "Visibility"] : ["Style", "Coordinates", "Visibility"];
  const swallow = (e: React.SyntheticEvent) => e.stopPropagation();
  return (
    <div className="backdrop vn-drawing-dialog-backdrop" data-dialog="" onPointerDown={swallow} onDoubleClick={swallow}>
      <div
        className="dialog vn-drawing-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={`${name} settings`}
        style={{ transform: `translate(${offset.x}px, ${offset.y}px)` }}
        data-testid="drawing-settings"
      >
        <header
          onPointerDown={(e) => {
            if (e.target instanceof Element && e.target.closest("button") !== null) return;
            e.currentTarget.setPointerCapture(e.pointerId);
            drag.current = { x: e.clientX, y: e.clientY, ox: offset.x, oy: offset.y };
          }}
          onPointerMove={(e) => {
            const g = drag.current;
            if (g !== null) setOffset({ x: g.ox + e.clientX - g.x, y: g.oy + e.clientY - g.y });
          }}
          onPointerUp={() => {
            drag.current = null;
          }}
        >
          <h2>{name}</h2>
          <button type="button" className="icon" aria-label="Close" title="Close" onClick={cancel}>
            ×
          </button>
        </header>
        <div className="vn-dd-tabs" role="tablist">
          {tabs.map((t, i) => (
            <button key={t} ref={i === 0 ? tabRef : undefined} type="button" role="tab" aria-selected={tab === t} onClick={() => setTab(t)}>
              {t}
            </button>
          ))}
        </div>
        <div className="vn-dd-body" role="tabpanel" aria-label={tab}>
          {tab === "Style" && <StyleTab d={d} set={set} />}
          {tab === "Text" && <TextTab d={d} set={set} focus={d.tool === "TEXT"} />}
          {tab === "Coordinates" && <CoordinatesTab d={d} patch={patch} digits={digits} />}
          {tab === "Visibility" && <VisibilityTab d={d} patch={patch} />}
        </div>
        <footer className="vn-dd-footer">
          <TemplateMenu tool={d.tool} style={d.style} apply={(style) => patch({ style })} />
          <span className="spacer" />
          <button type="button" onClick={cancel}>
            Cancel
          </button>
          <button type="button" className="primary" onClick={ok}>
            Ok
          </button>
        </footer>
      </div>
    </div>
  );
}
