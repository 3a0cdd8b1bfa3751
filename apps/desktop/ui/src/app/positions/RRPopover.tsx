import { useState } from "react";
import { isRefusal } from "../../terminal/errors";
import {
  R_PRESETS,
  bookMultiple,
  formatMultiple,
  isGroup,
  missingStopText,
  presetLabel,
  riskInfo,
  tone,
  type PositionGroup,
} from "../../terminal/positions";
import { MAX_R_MULTIPLE } from "../../terminal/tradingMath";
import { Popover } from "../../terminal/react/Dialog";
import { useTick } from "../../terminal/react/useTick";
import { usePositionContextOf, useSendAll } from "./positionHooks";

export function RRPopover({ g, anchor, onClose }: { g: PositionGroup; anchor: React.RefObject<HTMLElement | null>; onClose: () => void }) {
  const contextOf = usePositionContextOf();
  const sendAll = useSendAll();
  const ctx = contextOf(g.symbol);
  useTick(g.symbol);
  const info = riskInfo(g, ctx);
  const [custom, setCustom] = useState("");
  const [error, setError] = useState<string | null>(null);
  const title = `Book R:R · ${isGroup(g) ? `${g.positions.length}× ` : ""}${g.side} ${g.symbol}`;
  const book = async (multiple: number) => {
    const plan = bookMultiple(g, multiple, contextOf(g.symbol));
    if (isRefusal(plan)) {
      setError(plan.error);
      return;
    }
    const refusal = await sendAll(plan.commands);
    if (refusal !== null) {
      setError(refusal);
      return;
    }
    onClose();
  };
  const customValue = custom.trim() === "" ? Number.NaN : Number(custom.replace(",", "."));
  const customPlan = Number.isFinite(customValue) ? bookMultiple(g, customValue, ctx) : null;
  return (
    <Popover anchor={anchor} onClose={onClose} label={title} testId="rr-popover">
      <h3>{title}</h3>
      {info.missing.length > 0 ? (
        <p className="note">{missingStopText(g, info.missing)}</p>
      ) : (
        <>
          {info.single ? (
            <p className="num">
              1R = {ctx.format(info.single.risk)} ({info.single.points} pts) from SL {ctx.format(info.single.firstStop)}
              {info.single.now !== null && (
                <span className={tone(info.single.now)}> · now {info.single.now.toFixed(2)}R</span>
              )}
            </p>
          ) : (
            <p className="muted">Each position&apos;s SL moves to its own level, from its own entry and first SL.</p>
          )}
          <div className="presets">
            {R_PRESETS.map((m) => {
              const plan = bookMultiple(g, m, ctx);
              return (
                <button
                  key={m}
                  type="button"
                  disabled={isRefusal(plan)}
                  title={isRefusal(plan) ? plan.error : undefined}
                  onClick={() => void book(m)}
                >
                  <span>{formatMultiple(m)}</span>
                  <span className="muted num">{presetLabel(plan, g, m, ctx)}</span>
                </button>
              );
            })}
          </div>
          <div className="row">
            <span>1:</span>
            <input
              aria-label="Custom multiple"
              className="num"
              inputMode="decimal"
              value={custom}
              onChange={(e) => setCustom(e.target.value)}
            />
            <button
              type="button"
              onClick={() => {
                if (!Number.isFinite(customValue)) setError(`Enter an R from 0.1 to ${MAX_R_MULTIPLE}`);
                else void book(customValue);
              }}
            >
              Set SL
            </button>
          </div>
          {customPlan && "stops" in customPlan && customPlan.stops[0] !== undefined && (
            <p className="muted num">SL → {presetLabel(customPlan, g, customValue, ctx)}</p>
          )}
        </>
      )}
      {error !== null && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
    </Popover>
  );
}
