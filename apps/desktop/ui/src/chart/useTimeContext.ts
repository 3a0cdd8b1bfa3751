import { useMemo, useSyncExternalStore } from "react";
import type { TimeContext } from "../terminal/timeModel";
import { useTerminal } from "../terminal/react/storeContext";
import { subscribeZoneData, zoneDataVersion } from "../terminal/zoneData";

/**
 * The window's time context, rebuilt only when one of its values changes, and when more of the
 * machine's zone data has been read: every screen that shows a time then draws it again with it.
 * A zone is asked for the first time a time is shown in it.
 */
export function useTimeContext(): TimeContext {
  const timezone = useTerminal((s) => s.chartSettings.timezone);
  const hour12 = useTerminal((s) => s.chartSettings.hour12);
  const brokerOffsetSec = useTerminal((s) => s.brokerOffsetSec);
  const zoneData = useSyncExternalStore(subscribeZoneData, zoneDataVersion);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- a new version of the zone data makes a new context
  return useMemo(() => ({ timezone, hour12, brokerOffsetSec }), [timezone, hour12, brokerOffsetSec, zoneData]);
}
