import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { priceFromText, priceText, sanitizePriceText, stepPrice } from "../../terminal/ticket";

// A held step button repeats after a pause, as a held key does.
const REPEAT_DELAY_MS = 380;
const REPEAT_EVERY_MS = 55;

interface PriceFieldProps {
  id: string;
  label: string;
  value: number;
  digits: number;
  step: number;
  seed: () => number | null;
  onChange: (value: number) => void;
  /**
   * The line under the field: money at the level, or why the level is on the wrong side.
   * Undefined shows no line; null keeps the line empty, so the ticket keeps its height.
   */
  note?: FieldNote | null | undefined;
}

/** What the line under a price field says; `problem` marks the field as wrong. */
export interface FieldNote {
  text: string;
  problem: boolean;
}

export function PriceField({ id, label, value, digits, step, seed, onChange, note }: PriceFieldProps) {
  const [editing, setEditing] = useState<string | null>(null);
  const repeat = useRef<{ delay: ReturnType<typeof setTimeout> | null; every: ReturnType<typeof setInterval> | null }>({
    delay: null,
    every: null,
  });
  const valueRef = useRef(value);
  useEffect(() => {
    valueRef.current = value;
  }, [value]);

  const stepOnce = (direction: 1 | -1, steps = 1) => {
    const next = stepPrice(valueRef.current, direction, steps, step, seed(), digits);
    if (next !== null) {
      valueRef.current = next;
      onChange(next);
      setEditing(null);
    }
  };
  const stopRepeat = () => {
    if (repeat.current.delay !== null) clearTimeout(repeat.current.delay);
    if (repeat.current.every !== null) clearInterval(repeat.current.every);
    repeat.current = { delay: null, every: null };
  };
  const startRepeat = (direction: 1 | -1) => {
    stopRepeat();
    stepOnce(direction);
    repeat.current.delay = setTimeout(() => {
      repeat.current.every = setInterval(() => stepOnce(direction), REPEAT_EVERY_MS);
    }, REPEAT_DELAY_MS);
  };
  useEffect(() => stopRepeat, []);

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
    e.preventDefault();
    stepOnce(e.key === "ArrowUp" ? 1 : -1, e.shiftKey ? 10 : 1);
  };

  return (
    <div className="field price-field">
      <label htmlFor={id}>{label}</label>
      <div className="price-input">
        <button
          type="button"
          className="step"
          aria-label={`${label} down`}
          tabIndex={-1}
          onPointerDown={() => startRepeat(-1)}
          onPointerUp={stopRepeat}
          onPointerLeave={stopRepeat}
        >
          −
        </button>
        <input
          id={id}
          inputMode="decimal"
          autoComplete="off"
          placeholder="Not set"
          aria-invalid={note?.problem === true ? true : undefined}
          aria-describedby={note?.problem === true ? `${id}-hint` : undefined}
          value={editing ?? priceText(value, digits)}
          onFocus={() => setEditing(priceText(value, digits))}
          onBlur={() => setEditing(null)}
          onKeyDown={onKeyDown}
          onChange={(e) => {
            const text = sanitizePriceText(e.target.value);
            if (text === null) return;
            setEditing(text);
            const v = priceFromText(text);
            if (v !== null) onChange(v);
          }}
        />
        <button
          type="button"
          className="step"
          aria-label={`${label} up`}
          tabIndex={-1}
          onPointerDown={() => startRepeat(1)}
          onPointerUp={stopRepeat}
          onPointerLeave={stopRepeat}
        >
          +
        </button>
        <button
          type="button"
          className="clear"
          aria-label={`Clear ${label}`}
          title={`Clear ${label}`}
          // Tab goes from field to field; the pointer still reaches it.
          tabIndex={-1}
          disabled={!(value > 0)}
          onClick={() => {
            onChange(0);
            setEditing(null);
          }}
        >
          ×
        </button>
      </div>
      {note !== undefined && (
        <span
          id={`${id}-hint`}
          className={`hint ${note === null ? "" : note.problem ? "bad" : note.text.startsWith("-") ? "down" : "up"}`}
          title={note?.text}
          data-testid={`${id}-hint`}
        >
          {note?.text ?? "\u00a0"}
        </span>
      )}
    </div>
  );
}
