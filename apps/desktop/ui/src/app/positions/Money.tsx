import { formatDollars } from "../../terminal/numbers";
import { tone } from "../../terminal/positions";

export function Money({ value, signed }: { value: number; signed?: boolean }) {
  return <span className={signed ? tone(value) : ""}>{formatDollars(value, { plus: signed === true })}</span>;
}
