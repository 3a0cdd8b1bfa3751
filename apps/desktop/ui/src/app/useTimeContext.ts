import { useMemo } from "react";
import { DEFAULT_TIME_SETTINGS, type TimeContext } from "../terminal/timeModel";
import { useTerminal } from "./storeContext";

/** The window's time context, rebuilt only when one of its values changes. */
export function useTimeContext(): TimeContext {
  const brokerOffsetSec = useTerminal((s) => s.brokerOffsetSec);
  return useMemo(() => ({ ...DEFAULT_TIME_SETTINGS, brokerOffsetSec }), [brokerOffsetSec]);
}
