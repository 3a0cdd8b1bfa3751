// Sharing drawings with followers, as the chart offers it: whether the trader can share (the app
// hands in the community feature's answer, as the community builds on the chart), and the violet
// broadcast mark of what is shared. Kept with the window's first bundle, which hands it in.
import { createContext, useContext } from "react";

const noProfile = () => false;
/**
 * The hook that tells whether the signed-in trader has a mentor profile to share drawings to.
 * It must stay the same function for the window's life.
 */
export const MentorProfileContext = createContext<() => boolean>(noProfile);

/** True while sharing with followers is offered: the share buttons and the shared badges show. */
export function useSharingOffered(): boolean {
  const useHasProfile = useContext(MentorProfileContext);
  return useHasProfile();
}

/** The violet of everything shared with followers. */
export const SHARE_COLOR = "#8b5cf6";

/** The broadcast mark, in the current text colour. */
export function ShareIcon({ size }: { size: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 28 28" aria-hidden="true">
      <circle cx="14" cy="14" r="2.2" fill="currentColor" />
      <path d="M9.5 9.5a6.4 6.4 0 0 0 0 9M18.5 9.5a6.4 6.4 0 0 1 0 9M6 6a11.3 11.3 0 0 0 0 16M22 6a11.3 11.3 0 0 1 0 16" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
    </svg>
  );
}
