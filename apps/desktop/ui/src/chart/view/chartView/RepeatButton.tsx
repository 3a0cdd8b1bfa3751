// A button that acts on its press and again every 50 ms while held.
import { useEffect, useRef, type ReactNode } from "react";

export function RepeatButton({ title, onAct, children }: { title: string; onAct: () => void; children: ReactNode }) {
  const timers = useRef<{ delay: ReturnType<typeof setTimeout> | null; every: ReturnType<typeof setInterval> | null }>({ delay: null, every: null });
  const stop = () => {
    if (timers.current.delay !== null) clearTimeout(timers.current.delay);
    if (timers.current.every !== null) clearInterval(timers.current.every);
    timers.current = { delay: null, every: null };
  };
  useEffect(() => stop, []);
  return (
    <button
      type="button"
      className="icon"
      title={title}
      aria-label={title}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        stop();
        onAct();
        timers.current.delay = setTimeout(() => {
          timers.current.every = setInterval(onAct, 50);
        }, 350);
      }}
      onPointerUp={stop}
      onPointerLeave={stop}
      onPointerCancel={stop}
      onClick={(e) => {
        // A keyboard activation acts once; a pointer already acted on its press.
        if (e.detail === 0) onAct();
      }}
    >
      {children}
    </button>
  );
}

