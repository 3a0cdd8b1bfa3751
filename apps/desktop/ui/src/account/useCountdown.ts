import { useCallback, useEffect, useState } from "react";

/** Seconds left of a countdown that ticks once a second; `start` restarts it. */
export function useCountdown(initial: number): { left: number; start: (seconds?: number) => void } {
  const [left, setLeft] = useState(initial);
  useEffect(() => {
    if (left <= 0) return;
    const timer = setTimeout(() => setLeft((n) => Math.max(0, n - 1)), 1000);
    return () => clearTimeout(timer);
  }, [left]);
  const start = useCallback((seconds = 60) => setLeft(seconds), []);
  return { left, start };
}

export const RESEND_SECONDS = 60;

export function resendLabel(left: number): string {
  return left > 0 ? `Send a new code in ${left}s` : "Send a new code";
}
