import { formatPrice } from "../../terminal/numbers";
import type { OrderSide } from "../../terminal/protocol";
import { useQuoteText } from "./useQuoteText";

/** Sell or Buy, with the live price on it. */
export function SideButton({
  side,
  symbol,
  digits,
  disabled,
  title,
  onPress,
}: {
  side: OrderSide;
  symbol: string;
  digits: number;
  disabled: boolean;
  title: string | undefined;
  onPress: () => void;
}) {
  const priceRef = useQuoteText<HTMLSpanElement>(symbol, (t) =>
    t ? formatPrice(side === "BUY" ? t.ask : t.bid, digits) : "---",
  );
  return (
    <button
      type="button"
      className={`side-button ${side === "BUY" ? "buy" : "sell"}`}
      data-testid={`ticket-${side.toLowerCase()}`}
      disabled={disabled}
      title={title}
      onClick={onPress}
    >
      <span className="side-label">{side === "BUY" ? "Buy" : "Sell"}</span>
      <span className="side-price num" ref={priceRef}>
        ---
      </span>
    </button>
  );
}
