// The replay's toolbar at the bottom of the chart, and the band that picks the starting candle.
import { useState, type SyntheticEvent } from "react";
import { useStore } from "zustand";
import { barTimeToDisplay, formatDateTime, type TimeContext } from "../terminal/timeModel";
import { REPLAY_SPEEDS, type ReplayEngine } from "./engine";
import "./replay.css";

/** UTC midnight of a "YYYY-MM-DD" date: bar times are broker time written as UTC. */
export function dayStart(value: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  if (m === null) return null;
  const t = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])) / 1000;
  return Number.isFinite(t) ? t : null;
}

function today(): string {
  return new Date().toISOString().slice(0, 10);
}

export function ReplayBar({ engine, timeContext }: { engine: ReplayEngine; timeContext: TimeContext }) {
  const s = useStore(engine.store);
  const [day, setDay] = useState("");
  if (s.phase === "off") {
    if (s.error === null) return null;
    return (
      <div className="vn-replay-bar" role="toolbar" aria-label="Chart replay">
        <span className="vn-replay-error">{s.error}</span>
        <button type="button" onClick={() => engine.dismissError()}>
          Dismiss
        </button>
      </div>
    );
  }
  const go = (e: SyntheticEvent) => {
    e.preventDefault();
    const t = dayStart(day);
    if (t !== null) engine.startAtTime(t);
  };
  const ready = s.phase === "ready";
  return (
    <div className="vn-replay-bar" role="toolbar" aria-label="Chart replay">
      <span className="vn-replay-badge">Replay</span>
      {s.phase === "picking" ? (
        <>
          <span className="vn-replay-hint">Click a candle to start from it, or pick a day:</span>
          <form className="vn-replay-day" onSubmit={go}>
            <input
              type="date"
              value={day}
              max={today()}
              aria-label="Start at the beginning of a day (broker time)"
              title="Start at the beginning of a day (broker time)"
              onChange={(e) => setDay(e.target.value)}
            />
            <button type="submit" disabled={day === ""}>
              Go
            </button>
          </form>
        </>
      ) : (
        <>
          <span className="vn-replay-time" data-testid="replay-cursor">
            {s.cursor === null ? "—" : formatDateTime(barTimeToDisplay(s.cursor, timeContext), timeContext.hour12)}
          </span>
          <button type="button" disabled={!ready} onClick={() => (s.playing ? engine.pause() : engine.play())}>
            {s.playing ? "Pause (Space)" : "Play (Space)"}
          </button>
          <button type="button" disabled={!ready && s.phase !== "ended"} onClick={() => engine.step()}>
            Forward one bar (Shift+→)
          </button>
          <select aria-label="Playback speed" value={String(s.speed)} onChange={(e) => engine.setSpeed(Number(e.target.value))}>
            {REPLAY_SPEEDS.map((o) => (
              <option key={o.value} value={String(o.value)}>
                {o.label}
              </option>
            ))}
          </select>
          <button type="button" title="Pick another starting point" disabled={s.phase === "loading"} onClick={() => engine.openPicker()}>
            Jump
          </button>
        </>
      )}
      {s.phase === "ended" && <span className="vn-replay-note">Reached the present.</span>}
      {s.note !== null && <span className="vn-replay-note">{s.note}</span>}
      {s.error !== null && <span className="vn-replay-error">{s.error}</span>}
      <button type="button" title="Return to the live chart" onClick={() => engine.exit()}>
        Exit replay
      </button>
    </div>
  );
}

export interface PickerHost {
  timeAtX(x: number): number | null;
  paneWidth(): number;
}

/** While picking: a dimmed band from the pointer to the right edge; a click starts there. */
export function ReplayPicker({ engine, host, background }: { engine: ReplayEngine; host: PickerHost | null; background: string }) {
  const phase = useStore(engine.store, (st) => st.phase);
  const [x, setX] = useState<number | null>(null);
  const [down, setDown] = useState<{ x: number; y: number } | null>(null);
  if (phase !== "picking" || host === null) return null;
  const local = (e: { clientX: number; clientY: number; currentTarget: HTMLElement }) => {
    const r = e.currentTarget.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };
  const width = host.paneWidth();
  return (
    <div
      className="vn-replay-picker"
      data-testid="replay-picker"
      onPointerMove={(e) => {
        const p = local(e);
        setX(p.x >= 0 && p.x <= width ? p.x : null);
      }}
      onPointerLeave={() => setX(null)}
      onPointerDown={(e) => {
        if (e.button === 0) setDown(local(e));
        e.stopPropagation();
      }}
      onPointerUp={(e) => {
        const p = local(e);
        e.stopPropagation();
        if (down === null || e.button !== 0) return;
        setDown(null);
        if (Math.abs(p.x - down.x) > 4 || Math.abs(p.y - down.y) > 4 || p.x < 0 || p.x > width) return;
        const t = host.timeAtX(p.x);
        if (t !== null) engine.startAtBar(t);
      }}
    >
      {x !== null && <div className="vn-replay-band" style={{ left: x, width: Math.max(0, width - x), background: `color-mix(in srgb, ${background} 62%, transparent)` }} />}
    </div>
  );
}
