// The settings dialog of one indicator: every control applies at once, so the chart follows;
// Cancel puts back what the indicator was when the dialog opened.
import { useEffect, useRef, useState, type ReactNode } from "react";
import {
  PRICE_SOURCES,
  defaultIndicatorConfig,
  type EmaConfig,
  type IndicatorConfig,
  type RsiConfig,
  type SessionsConfig,
} from "../model/indicators/catalog";
import { indicatorStore, useIndicators } from "../indicatorStore";
import { catalogEntry } from "./indicatorTexts";

const SESSION_ZONES: readonly (readonly [string, string])[] = [
  ["UTC", "UTC"],
  ["Asia/Tokyo", "Tokyo"],
  ["Asia/Hong_Kong", "Hong Kong"],
  ["Asia/Singapore", "Singapore"],
  ["Asia/Dubai", "Dubai"],
  ["Australia/Sydney", "Sydney"],
  ["Europe/London", "London"],
  ["Europe/Berlin", "Frankfurt"],
  ["America/New_York", "New York"],
  ["America/Chicago", "Chicago"],
];

function update(id: string, patch: Partial<IndicatorConfig>): void {
  indicatorStore().getState().updateIndicator(id, patch);
}

/** A number field that keeps the typed text and applies each value that reads within range. */
function NumberField({ label, value, min, max, step = 1, onValue }: { label: string; value: number; min: number; max: number; step?: number; onValue: (v: number) => void }) {
  const [text, setText] = useState<string | null>(null);
  return (
    <input
      type="number"
      aria-label={label}
      min={min}
      max={max}
      step={step}
      value={text ?? String(value)}
      onChange={(e) => {
        setText(e.target.value);
        const v = Number(e.target.value);
        if (e.target.value.trim() !== "" && Number.isFinite(v) && v >= min && v <= max) onValue(v);
      }}
      onBlur={() => setText(null)}
    />
  );
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="vn-draw-dialog__row">
      <span className="vn-draw-dialog__label">{label}</span>
      <div className="vn-draw-dialog__controls">{children}</div>
    </div>
  );
}

function Colour({ label, value, onValue }: { label: string; value: string; onValue: (v: string) => void }) {
  return <input type="color" aria-label={label} value={value} onChange={(e) => onValue(e.target.value)} />;
}

function Check({ label, checked, onValue }: { label: string; checked: boolean; onValue: (v: boolean) => void }) {
  return (
    <label className="vn-check">
      <input type="checkbox" checked={checked} onChange={(e) => onValue(e.target.checked)} /> {label}
    </label>
  );
}

function Opacity({ label, value, onValue }: { label: string; value: number; onValue: (v: number) => void }) {
  const pct = Math.round(value * 100);
  return (
    <span className="vn-opacity">
      <input type="range" aria-label={label} min={0} max={100} step={1} value={pct} onChange={(e) => onValue(Number(e.target.value) / 100)} />
      <span className="num">{pct}%</span>
    </span>
  );
}

function LineControls({ c, colourLabel }: { c: EmaConfig | RsiConfig; colourLabel: string }) {
  return (
    <>
      <Colour label={colourLabel} value={c.color} onValue={(color) => update(c.id, { color })} />
      <select aria-label="Line width" value={c.lineWidth} onChange={(e) => update(c.id, { lineWidth: Number(e.target.value) })}>
        {[1, 2, 3, 4].map((w) => (
          <option key={w} value={w}>
            {w}px
          </option>
        ))}
      </select>
    </>
  );
}

function LengthSource({ c }: { c: EmaConfig | RsiConfig }) {
  return (
    <>
      <Row label="Length">
        <NumberField label="Length" value={c.length} min={1} max={500} onValue={(length) => update(c.id, { length })} />
      </Row>
      <Row label="Source">
        <select aria-label="Source" value={c.source} onChange={(e) => update(c.id, { source: e.target.value as EmaConfig["source"] })}>
          {PRICE_SOURCES.map((s) => (
            <option key={s.id} value={s.id}>
              {s.label}
            </option>
          ))}
        </select>
      </Row>
    </>
  );
}

function EmaTabs({ c, tab }: { c: EmaConfig; tab: string }) {
  if (tab === "Inputs") return <LengthSource c={c} />;
  return (
    <>
      <Row label="Line">
        <LineControls c={c} colourLabel="Line colour" />
        <select aria-label="Line style" value={c.lineStyle} onChange={(e) => update(c.id, { lineStyle: e.target.value as EmaConfig["lineStyle"] })}>
          <option value="solid">Solid</option>
          <option value="dashed">Dashed</option>
          <option value="dotted">Dotted</option>
        </select>
      </Row>
      <Row label="Price scale">
        <Check label="Show value label" checked={c.showPriceLabel} onValue={(showPriceLabel) => update(c.id, { showPriceLabel })} />
      </Row>
    </>
  );
}

function RsiTabs({ c, tab }: { c: RsiConfig; tab: string }) {
  if (tab === "Inputs") {
    return (
      <>
        <LengthSource c={c} />
        <Row label="Overbought">
          <NumberField label="Overbought level" value={c.upperLevel} min={Math.max(1, c.lowerLevel)} max={99} onValue={(upperLevel) => update(c.id, { upperLevel })} />
        </Row>
        <Row label="Middle">
          <NumberField label="Middle level" value={c.middleLevel} min={1} max={99} onValue={(middleLevel) => update(c.id, { middleLevel })} />
        </Row>
        <Row label="Oversold">
          <NumberField label="Oversold level" value={c.lowerLevel} min={1} max={Math.min(99, c.upperLevel)} onValue={(lowerLevel) => update(c.id, { lowerLevel })} />
        </Row>
      </>
    );
  }
  return (
    <>
      <Row label="RSI line">
        <LineControls c={c} colourLabel="RSI line colour" />
      </Row>
      <Row label="Levels">
        <Check label="Show" checked={c.showLevels} onValue={(showLevels) => update(c.id, { showLevels })} />
        <Colour label="Level line colour" value={c.levelColor} onValue={(levelColor) => update(c.id, { levelColor })} />
      </Row>
      <Row label="Background">
        <Check label="Fill" checked={c.showBand} onValue={(showBand) => update(c.id, { showBand })} />
        <Colour label="Background colour" value={c.bandColor} onValue={(bandColor) => update(c.id, { bandColor })} />
        <Opacity label="Background opacity" value={c.bandOpacity} onValue={(bandOpacity) => update(c.id, { bandOpacity })} />
      </Row>
    </>
  );
}

function SessionsTabs({ c, tab }: { c: SessionsConfig; tab: string }) {
  const setSession = (i: number, patch: Partial<SessionsConfig["sessions"][number]>) =>
    update(c.id, { sessions: c.sessions.map((s, j) => (j === i ? { ...s, ...patch } : s)) });
  if (tab === "Sessions") {
    return (
      <>
        <p className="muted">Times are in each market&apos;s own timezone, so sessions follow its daylight saving. Shown on M1 to H1.</p>
        {c.sessions.map((s, i) => {
          const zones = SESSION_ZONES.some(([z]) => z === s.timezone) ? SESSION_ZONES : [...SESSION_ZONES, [s.timezone, s.timezone] as const];
          return (
            <div className="vn-session" key={`${s.id}-${i}`}>
              <input type="checkbox" aria-label={`Show ${s.name}`} checked={s.enabled} onChange={(e) => setSession(i, { enabled: e.target.checked })} />
              <input type="text" aria-label="Session name" maxLength={24} value={s.name} onChange={(e) => setSession(i, { name: e.target.value })} />
              <Colour label={`${s.name} colour`} value={s.color} onValue={(color) => setSession(i, { color })} />
              <input type="time" aria-label={`${s.name} start`} value={s.start} onChange={(e) => e.target.value !== "" && setSession(i, { start: e.target.value })} />
              <span>–</span>
              <input type="time" aria-label={`${s.name} end`} value={s.end} onChange={(e) => e.target.value !== "" && setSession(i, { end: e.target.value })} />
              <select aria-label={`${s.name} timezone`} value={s.timezone} onChange={(e) => setSession(i, { timezone: e.target.value })}>
                {zones.map(([zone, label]) => (
                  <option key={zone} value={zone}>
                    {label}
                  </option>
                ))}
              </select>
            </div>
          );
        })}
      </>
    );
  }
  return (
    <>
      <Row label="Fill">
        <Opacity label="Fill opacity" value={c.fillOpacity} onValue={(fillOpacity) => update(c.id, { fillOpacity })} />
      </Row>
      <Row label="Border">
        <Check label="Show" checked={c.showBorder} onValue={(showBorder) => update(c.id, { showBorder })} />
      </Row>
      <Row label="Labels">
        <Check label="Session name" checked={c.showLabels} onValue={(showLabels) => update(c.id, { showLabels })} />
        <Check label="High / low price" checked={c.showHighLow} onValue={(showHighLow) => update(c.id, { showHighLow })} />
      </Row>
      <Row label="Days to show">
        <NumberField label="Days to show" value={c.daysBack} min={1} max={60} onValue={(daysBack) => update(c.id, { daysBack })} />
      </Row>
    </>
  );
}

export function IndicatorSettings() {
  const id = useIndicators((s) => s.settingsId);
  const config = useIndicators((s) => s.indicators.find((c) => c.id === s.settingsId) ?? null);
  if (id === null || config === null) return null;
  return <SettingsDialog key={id} config={config} />;
}

function SettingsDialog({ config }: { config: IndicatorConfig }) {
  const [kept] = useState(config);
  const tabs = config.type === "SESSIONS" ? ["Sessions", "Style"] : ["Inputs", "Style"];
  const [tab, setTab] = useState(tabs[0] ?? "Inputs");
  const [offset, setOffset] = useState({ x: 0, y: 0 });
  const tabRef = useRef<HTMLButtonElement>(null);
  const name = catalogEntry(config.type).name;
  const store = indicatorStore();
  const close = () => store.getState().openIndicatorSettings(null);
  const cancel = () => {
    store.getState().restoreIndicator(kept);
    close();
  };
  const cancelRef = useRef(cancel);
  useEffect(() => {
    cancelRef.current = cancel;
  });

  useEffect(() => {
    tabRef.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") cancelRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const startDrag = (e: React.PointerEvent) => {
    if (e.button !== 0 || (e.target instanceof Element && e.target.closest("button") !== null)) return;
    const from = { x: e.clientX - offset.x, y: e.clientY - offset.y };
    const move = (m: PointerEvent) => setOffset({ x: m.clientX - from.x, y: m.clientY - from.y });
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  return (
    <div className="vn-ind-backdrop">
      <div
        className="vn-draw-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={`${name} settings`}
        style={{ transform: `translate(${offset.x}px, ${offset.y}px)` }}
      >
        <header className="vn-draw-dialog__head" onPointerDown={startDrag}>
          <h2>{name}</h2>
          <button type="button" className="icon" aria-label="Close" onClick={cancel}>
            ×
          </button>
        </header>
        <div className="vn-draw-dialog__tabs" role="tablist">
          {tabs.map((t) => (
            <button key={t} type="button" role="tab" aria-selected={t === tab} ref={t === tab ? tabRef : undefined} onClick={() => setTab(t)}>
              {t}
            </button>
          ))}
        </div>
        <div className="vn-draw-dialog__body" role="tabpanel">
          {config.type === "EMA" && <EmaTabs c={config} tab={tab} />}
          {config.type === "RSI" && <RsiTabs c={config} tab={tab} />}
          {config.type === "SESSIONS" && <SessionsTabs c={config} tab={tab} />}
        </div>
        <footer className="vn-draw-dialog__foot">
          <button
            type="button"
            className="ghost"
            onClick={() => store.getState().restoreIndicator({ ...defaultIndicatorConfig(config.type, config.id), visible: config.visible })}
          >
            Reset to defaults
          </button>
          <button type="button" onClick={cancel}>
            Cancel
          </button>
          <button type="button" className="primary" onClick={close}>
            Ok
          </button>
        </footer>
      </div>
    </div>
  );
}
