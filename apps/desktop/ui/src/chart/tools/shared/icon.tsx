// The pieces of the tool icons, drawn in the current text colour on a 28 × 28 grid.
export const line = (d: string) => <path d={d} fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" />;
export const dot = (cx: number, cy: number) => <circle cx={cx} cy={cy} r="2" fill="currentColor" />;
