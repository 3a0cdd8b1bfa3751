// The broadcast mark of sharing with followers, in the current text colour.

/** The violet of everything shared with followers. */
export const SHARE_COLOR = "#8b5cf6";

export function ShareIcon({ size }: { size: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 28 28" aria-hidden="true">
      <circle cx="14" cy="14" r="2.2" fill="currentColor" />
      <path d="M9.5 9.5a6.4 6.4 0 0 0 0 9M18.5 9.5a6.4 6.4 0 0 1 0 9M6 6a11.3 11.3 0 0 0 0 16M22 6a11.3 11.3 0 0 1 0 16" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
    </svg>
  );
}
