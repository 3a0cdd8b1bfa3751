// The pieces both rules forms are made of: the account line, labelled fields and the Save row.
import { useState, type ReactNode } from "react";
import { heldBackText, typedNumber, underSaveText } from "./formTexts";

/** The value still in force beside a field whose new, looser value waits for the next broker day. */
function HeldBack({ value }: { value: number | boolean | null | undefined }) {
  if (value === null || value === undefined) return null;
  return (
    <span className="rules-held" data-testid="rules-held">
      {heldBackText(value)}
    </span>
  );
}

export function AccountLine({ account }: { account: number | null }) {
  return (
    <p className="rules-account" data-testid="rules-account">
      {account !== null ? (
        <>
          Rules for MT5 account <strong>#{account}</strong>. Each MT5 account keeps its own rules.
        </>
      ) : (
        <>
          No MT5 account connected: these are your <strong>default rules</strong>, used by every MT5 account that has no rules
          of its own yet.
        </>
      )}
    </p>
  );
}

interface NumberFieldProps {
  /** The rule's key, as the field's name. */
  name: string;
  label: string;
  value: number;
  onChange: (value: number) => void;
  min?: number;
  max?: number;
  step?: number;
  hint?: string;
  held?: number | null;
}

export function NumberField({ name, label, value, onChange, min, max, step, hint, held }: NumberFieldProps) {
  // The text as typed, so that "0." or an emptied field can be typed through; a value from
  // outside (a load) replaces it.
  const [text, setText] = useState(String(value));
  const [shown, setShown] = useState(value);
  if (shown !== value) {
    setShown(value);
    if (typedNumber(text) !== value) setText(String(value));
  }
  return (
    <label className="rules-field">
      <span className="rules-label">{label}</span>
      <input
        type="number"
        name={name}
        className="num"
        value={text}
        min={min}
        max={max}
        step={step}
        onChange={(e) => {
          setText(e.target.value);
          const n = typedNumber(e.target.value);
          setShown(n);
          onChange(n);
        }}
      />
      <HeldBack value={held} />
      {hint !== undefined && <span className="rules-hint">{hint}</span>}
    </label>
  );
}

export function CheckField({
  name,
  label,
  checked,
  onChange,
  held,
}: {
  name: string;
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  held?: boolean | null;
}) {
  return (
    <label className="rules-check">
      <input type="checkbox" name={name} checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
      <HeldBack value={held} />
    </label>
  );
}

export function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <fieldset className="rules-section">
      <legend>{title}</legend>
      {children}
    </fieldset>
  );
}

export function SaveRow({ label, enabled, onSave, message, pending }: { label: string; enabled: boolean; onSave: () => void; message: string | null; pending: boolean }) {
  const note = underSaveText(message, pending);
  return (
    <div className="rules-save">
      <button type="button" className="primary" disabled={!enabled} onClick={onSave}>
        {label}
      </button>
      <p className="rules-note" data-testid="rules-note" aria-live="polite">
        {note ?? ""}
      </p>
    </div>
  );
}
