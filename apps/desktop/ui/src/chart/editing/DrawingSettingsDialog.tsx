// The drawing settings dialog: every style option of the drawing's tool, its text, its exact
// coordinates and the timeframes it shows on. Each change shows at once; "Ok" makes them one
// undo step, "Cancel" puts the drawing back as it was when the dialog opened.
import { useEffect, useRef, useState } from "react";
import { useTerminal, useTerminalStore } from "../../terminal/react/storeContext";
import { useTimeContext } from "../useTimeContext";
import { formatPrice } from "../../terminal/numbers";
import { ticketContract } from "../../terminal/ticket";
import { TIMEFRAMES } from "../../terminal/protocol";
import { toolName } from "../interaction/tools";
import { TEXT_H_ALIGNS, TEXT_V_ALIGNS, type AnchorPoint, type Drawing, type DrawingStyle } from "../model/drawing";
import type { DrawingPatch } from "../model/drawingHistory";
import { fromDateTimeLocalValue, toDateTimeLocalValue } from "../model/timeZones";
import { drawingToolDef } from "../tools/registry";
import { pointCoordinates } from "../tools/shared/settings";
import type { CoordinateFields, EditProps } from "../tools/types";
import { Check, Choice, Colour, NumberField, TimeField } from "./fields";
import { FONT_SIZES, H_ALIGN_LABELS, LineRow, Row, V_ALIGN_LABELS } from "./styleRows";
import { TemplateMenu } from "./TemplateMenu";

type Tab = "Style" | "Text" | "Coordinates" | "Visibility";

/** The Style tab: the tool's own rows; a tool this program does not make has its line. */
function StyleTab({ d, set }: EditProps) {
  const Style = drawingToolDef(d.tool)?.settings.style ?? LineRow;
  return <Style d={d} set={set} />;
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
        {drawingToolDef(d.tool)?.settings.text?.vertical === true && (
          <Choice label="Vertical alignment" value={s.textVAlign} options={TEXT_V_ALIGNS.map((a) => [a, V_ALIGN_LABELS[a]] as const)} onChange={(textVAlign) => set({ textVAlign })} />
        )}
      </Row>
    </>
  );
}

/** A price steps by the symbol's point, which a broker may set coarser than its last digit. */
function CoordinatesTab({ d, patch, digits, point }: { d: Drawing; patch: (p: DrawingPatch) => void; digits: number; point: number }) {
  const ctx = useTimeContext();
  const price = (label: string, p: AnchorPoint, write: (p: AnchorPoint) => void) => (
    <NumberField label={`${label} price`} value={p.price} step={point} format={(v) => formatPrice(v, digits)} onChange={(v) => write({ ...p, price: v })} />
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
  const fields: CoordinateFields = { price, time, both, row: (label, children) => <Row label={label}>{children}</Row> };
  return (drawingToolDef(d.tool)?.settings.coordinates ?? pointCoordinates)(d, fields, patch);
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
  const { digits, point } = ticketContract(opening.symbol, useTerminal((s) => s.symbolInfos[opening.symbol]));
  const text = drawingToolDef(d.tool)?.settings.text;
  const hasText = text !== undefined;
  const opensOnText = text?.opensOnText === true;
  const [tab, setTab] = useState<Tab>(opensOnText ? "Text" : "Style");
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
    if (!opensOnText) tabRef.current?.focus();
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
          {tab === "Text" && <TextTab d={d} set={set} focus={opensOnText} />}
          {tab === "Coordinates" && <CoordinatesTab d={d} patch={patch} digits={digits} point={point} />}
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
