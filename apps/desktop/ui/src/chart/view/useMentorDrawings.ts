// The followed mentors' drawings of one chart, from the window's mentor feed store. The feed
// store belongs to the community screens, which build on the chart; the app hands it in here.
import { createContext, useContext, useMemo, useSyncExternalStore, type ReactNode } from "react";
import { useTerminal } from "../../terminal/react/storeContext";
import { mentorDrawingsFor, type MentorDrawing, type MentorFeed, type MentorRef } from "../model/mentorDrawings";

export interface MentorFeedsState {
  following: readonly MentorRef[];
  visible: ReadonlySet<string>;
  feeds: ReadonlyMap<string, MentorFeed>;
}

/** What the chart reads of the feed store: its state and its changes. */
export interface MentorFeedsSource {
  getState(): MentorFeedsState;
  subscribe(listener: () => void): () => void;
}

export const MentorFeedsContext = createContext<MentorFeedsSource | null>(null);

/** The chart header's "Mentors" button: the app hands it in from the community feature, which builds on the chart. */
export const MentorsButtonContext = createContext<((symbol: string) => ReactNode) | null>(null);

const noProfile = () => false;
/**
 * The hook that tells whether the signed-in trader has a mentor profile to share drawings to:
 * the app hands in the community feature's. It must stay the same function for the window's life.
 */
export const MentorProfileContext = createContext<() => boolean>(noProfile);

/** True while sharing with followers is offered: the share buttons and the shared badges show. */
export function useSharingOffered(): boolean {
  const useHasProfile = useContext(MentorProfileContext);
  return useHasProfile();
}

const NONE: MentorFeedsState = { following: [], visible: new Set(), feeds: new Map() };
const noSubscription = () => () => undefined;

export function useMentorDrawings(symbol: string, timeframe: string): MentorDrawing[] {
  const source = useContext(MentorFeedsContext);
  const state = useSyncExternalStore(
    source === null ? noSubscription : (l: () => void) => source.subscribe(l),
    () => source?.getState() ?? NONE,
  );
  // Without an account state the user's broker clock is unknown: the drawings are not moved.
  const known = useTerminal((s) => s.account !== null);
  const brokerOffsetSec = useTerminal((s) => s.brokerOffsetSec);
  const offset = known ? brokerOffsetSec : null;
  const { feeds, following, visible } = state;
  return useMemo(() => mentorDrawingsFor(feeds, following, visible, symbol, timeframe, offset), [feeds, following, visible, symbol, timeframe, offset]);
}
