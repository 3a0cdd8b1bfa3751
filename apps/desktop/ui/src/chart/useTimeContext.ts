import { useMemo } from "react";
import type { TimeContext } from "../terminal/timeModel";
import { useTerminal } from "../terminal/react/storeContext";

/** The window's time context, rebuilt only when one of its values changes. */
export function useTimeContext(): TimeContext {
  const timezone = useTerminal((s) => s.chartSettings.timezone);
  const hour12 = useTerminal((s) => s.chartSettings.hour12);
  const brokerOffsetSec = useTerminal((s) => s.brokerOffsetSec);
  return useMemo(() => ({ timezone, hour12, brokerOffsetSec }), [timezone, hour12, brokerOffsetSec]);
}
