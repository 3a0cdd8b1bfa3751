import { useQuoteText } from "./useQuoteText";

export function SpreadBadge({ symbol }: { symbol: string }) {
  const ref = useQuoteText<HTMLSpanElement>(symbol, (t) => (t ? `${t.spread} pts` : "-- pts"));
  return (
    <span className="spread num" ref={ref} data-testid="ticket-spread">
      -- pts
    </span>
  );
}
