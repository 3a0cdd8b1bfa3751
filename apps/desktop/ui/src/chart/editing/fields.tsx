// The small controls of the drawing settings dialog.
import { useState } from "react";
import { LINE_STYLES, type LineStyle } from "../model/drawing";

const STYLE_LABELS: Record<LineStyle, string> = { solid: "Solid", dashed: "Dashed", dotted: "Dotted" };

export function Check({ label, checked, onChange }: { label: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <label className="vn-dd-check">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      {label}
    </label>
  );
}

/** An opacity 0 … 1 as a whole-percent slider, shown as a number and "%". */
export function Opacity({ label, value, max = 100, onChange }: { label: string; value: number; max?: number; onChange: (v: number) => void }) {
  const pct = Math.round(value * 100);
  return (
    <label className="vn-dd-opacity">
      <input type="range" aria-label={label} min={0} max={max} step={1} value={pct} onChange={(e) => onChange(Number(e.target.value) / 100)} />
      <span>{pct}%</span>
    </label>
  );
}

export function Colour({ label, value, onChange }: { label: string; value: string; onChange: (v: string) => void }) {
  return <input type="color" aria-label={label} value={/^#[0-9a-f]{6}$/i.test(value) ? value : "#38bdf8"} onChange={(e) => onChange(e.target.value)} />;
}

export function Choice<T extends string | number>({ label, value, options, onChange }: { label: string; value: T; options: readonly (readonly [T, string])[]; onChange: (v: T) => void }) {
  return (
    <select
      aria-label={label}
      value={String(value)}
      onChange={(e) => {
        const found = options.find(([v]) => String(v) === e.target.value);
        if (found !== undefined) onChange(found[0]);
      }}
    >
      {options.map(([v, text]) => (
        <option key={String(v)} value={String(v)}>
          {text}
        </option>
      ))}
    </select>
  );
}

export const WIDTHS = [1, 2, 3, 4].map((w) => [w, `${w}px`] as const);
export const STYLES = LINE_STYLES.map((s) => [s, STYLE_LABELS[s]] as const);

/**
 * A number field that keeps the typed text while focused and writes every finite,
 * non-empty value at once; leaving it shows the stored value again.
 */
export function NumberField({ label, value, step, min, format, onChange }: { label: string; value: number; step: number; min?: number; format: (v: number) => string; onChange: (v: number) => void }) {
  const [typed, setTyped] = useState<string | null>(null);
  return (
    <input
      type="number"
      aria-label={label}
      step={step}
      min={min}
      value={typed ?? format(value)}
      onFocus={() => setTyped(format(value))}
      onBlur={() => setTyped(null)}
      onChange={(e) => {
        setTyped(e.target.value);
        const text = e.target.value.trim();
        const n = Number(text);
        if (text !== "" && Number.isFinite(n)) onChange(n);
      }}
    />
  );
}

/** A local date-time field of the display zone; a text that does not parse is ignored. */
export function TimeField({ label, value, toText, fromText, onChange }: { label: string; value: number; toText: (v: number) => string; fromText: (t: string) => number | null; onChange: (v: number) => void }) {
  const [typed, setTyped] = useState<string | null>(null);
  return (
    <input
      type="datetime-local"
      aria-label={label}
      value={typed ?? toText(value)}
      onFocus={() => setTyped(toText(value))}
      onBlur={() => setTyped(null)}
      onChange={(e) => {
        setTyped(e.target.value);
        const t = fromText(e.target.value);
        if (t !== null) onChange(t);
      }}
    />
  );
}
