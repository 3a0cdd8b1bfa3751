import { useMemo, useState } from "react";
import { isRefusal } from "../../terminal/errors";
import { formatDollars, formatVolume } from "../../terminal/numbers";
import {
  aggregateOf,
  editNote,
  groupPartialPlan,
  groupTitle,
  initialPartialLots,
  isGroup,
  moneyAtLevel,
  partialChipLots,
  saveStops,
  singlePartialPlan,
  stopFieldsOf,
  tone,
  type PositionGroup,
} from "../../terminal/positions";
import { Popover } from "../../terminal/react/Dialog";
import { useRequestClose } from "./CloseGate";
import { NowPrice } from "./NowPrice";
import { usePositionContextOf, useSendAll } from "./positionHooks";

export function EditPopover({ g, anchor, onClose }: { g: PositionGroup; anchor: React.RefObject<HTMLElement | null>; onClose: () => void }) {
  const contextOf = usePositionContextOf();
  const sendAll = useSendAll();
  const requestClose = useRequestClose();
  const ctx = contextOf(g.symbol);
  const initial = useMemo(() => stopFieldsOf(g, ctx), [g, ctx]);
  const [fields, setFields] = useState(initial.fields);
  const [error, setError] = useState<string | null>(null);
  const first = g.positions[0];
  const single = !isGroup(g) && first !== undefined ? first : null;
  const [partText, setPartText] = useState(() => (single ? initialPartialLots(single, ctx) : "50"));
  const agg = aggregateOf(g, ctx);
  const anyMixed = initial.mixed.sl || initial.mixed.tp;
  const partial = single ? singlePartialPlan(single, partText, ctx) : groupPartialPlan(g, partText, ctx);

  const save = async () => {
    const result = saveStops(g, fields, initial.mixed, contextOf(g.symbol));
    if (isRefusal(result)) {
      setError(result.error);
      return;
    }
    const refusal = await sendAll(result.commands);
    if (refusal !== null) {
      setError(refusal);
      return;
    }
    onClose();
  };

  const money = (text: string) => {
    const m = moneyAtLevel(g, text, ctx);
    return m === null ? null : <span className={`money ${tone(m)}`}>{formatDollars(m, { plus: true })}</span>;
  };

  return (
    <Popover anchor={anchor} onClose={onClose} label={groupTitle(g)} testId="edit-popover">
      <h3>{groupTitle(g)}</h3>
      <p className="muted num">
        {formatVolume(agg.volume)} lots @ {ctx.format(agg.averageOpen)}
        <NowPrice g={g} ctx={ctx} />
      </p>
      <div className="grid2">
        <label className="field">
          <span>Stop loss</span>
          <input
            className="num"
            inputMode="decimal"
            placeholder={initial.mixed.sl ? "mixed: keep each" : "none"}
            value={fields.sl}
            onChange={(e) => setFields({ ...fields, sl: e.target.value })}
          />
          {money(fields.sl)}
        </label>
        <label className="field">
          <span>Take profit</span>
          <input
            className="num"
            inputMode="decimal"
            placeholder={initial.mixed.tp ? "mixed: keep each" : "none"}
            value={fields.tp}
            onChange={(e) => setFields({ ...fields, tp: e.target.value })}
          />
          {money(fields.tp)}
        </label>
      </div>
      <p className="note">{editNote(isGroup(g), anyMixed)}</p>
      <button type="button" className="primary" onClick={() => void save()}>
        Save SL/TP
      </button>
      {error !== null && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      <h4>Partial close</h4>
      <div className="chips">
        {[25, 50, 75].map((pct) => (
          <button
            key={pct}
            type="button"
            className="chip"
            onClick={() => setPartText(single ? partialChipLots(single, pct / 100, ctx) : String(pct))}
          >
            {pct}%
          </button>
        ))}
      </div>
      <div className="row">
        <label className="field grow">
          <span>{single ? "Lots" : "Percent"}</span>
          <input className="num" inputMode="decimal" value={partText} onChange={(e) => setPartText(e.target.value)} />
        </label>
        <button
          type="button"
          className="danger"
          disabled={isRefusal(partial)}
          onClick={() => {
            if (isRefusal(partial)) return;
            onClose();
            requestClose(partial.request);
          }}
        >
          Close part
        </button>
      </div>
      <p className={isRefusal(partial) ? "error" : "muted num"}>{isRefusal(partial) ? partial.error : partial.preview}</p>
    </Popover>
  );
}
