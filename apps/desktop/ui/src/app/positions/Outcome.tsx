import { outcomeText, type CommandOutcome } from "../../terminal/outcomes";

/** What became of the last command sent from here, beside the button that sent it. */
export function Outcome({ outcome, format }: { outcome: CommandOutcome | null; format: (price: number) => string }) {
  if (outcome === null) return null;
  return (
    <span className={`outcome ${outcome.ack.success ? "ok" : "bad"}`} role="status" data-testid="outcome">
      {outcomeText(outcome, format)}
    </span>
  );
}
