import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from "react";
import { formatDollars, formatVolume } from "../terminal/numbers";
import type { FrontendToBridgeCommand, PositionItem } from "../terminal/protocol";
import {
  CLOSE_REASON_CHIPS,
  CLOSE_REASON_MAX,
  OFFLINE_POSITIONS_NOTE,
  R_PRESETS,
  aggregateOf,
  bookMultiple,
  breakEvenCommands,
  cancelOrderCommand,
  closeDialogTitle,
  closeGate,
  editNote,
  flattenPlan,
  formatMultiple,
  fullClosePlan,
  groupPartialPlan,
  groupPositions,
  groupToggleLabel,
  halfClosePlan,
  initialPartialLots,
  isGroup,
  levelText,
  missingStopText,
  moneyAtLevel,
  partialChipLots,
  positionContext,
  presetLabel,
  readExpandedGroups,
  riskInfo,
  saveStops,
  singlePartialPlan,
  stopFieldsOf,
  toggleExpandedGroup,
  tone,
  withReason,
  type CloseRequest,
  type PositionContext,
  type PositionGroup,
} from "../terminal/positions";
import { formatBrokerDateTime } from "../terminal/timeModel";
import { MAX_R_MULTIPLE } from "../terminal/tradingMath";
import { latestOutcome, onOrder, onOrdersGone, onPositions, onPositionsGone, outcomeText, type CommandOutcome } from "../terminal/outcomes";
import { BRIDGE_OFFLINE_TEXT, bridgeLive } from "../terminal/store";
import { Dialog, Popover } from "./Dialog";
import { useTerminal, useTerminalStore } from "./storeContext";
import { useTick } from "./useTick";
import { useTimeContext } from "./useTimeContext";

// ---- sending and the close gate -------------------------------------------------------------

function useSendAll(): (commands: readonly FrontendToBridgeCommand[]) => Promise<void> {
  const store = useTerminalStore();
  return useCallback(
    async (commands) => {
      // One after another, in order: the bridge answers each before the next goes out.
      for (const c of commands) await store.getState().sendCommand(c);
    },
    [store],
  );
}

/** The context of a symbol, read now: the quote and contract of this moment. */
function usePositionContextOf(): (symbol: string) => PositionContext {
  const store = useTerminalStore();
  return useCallback(
    (symbol: string) => {
      const s = store.getState();
      return positionContext({
        source: "live",
        info: s.symbolInfos[symbol],
        quote: s.lastTick(symbol),
        initialStop: (ticket) => s.initialStop(ticket)?.sl ?? null,
      });
    },
    [store],
  );
}

type RequestClose = (request: CloseRequest) => void;
const CloseGateContext = createContext<RequestClose>(() => undefined);

function CloseDialog({ request, reasonRequired, onDone }: { request: CloseRequest; reasonRequired: boolean; onDone: () => void }) {
  const sendAll = useSendAll();
  const [reason, setReason] = useState("");
  const title = closeDialogTitle(request.what, reasonRequired);
  const blocked = reasonRequired && reason.trim() === "";
  return (
    <Dialog title={title} onCancel={onDone} closeLabel="Keep the trade open" testId="close-dialog">
      {reasonRequired ? (
        <>
          <p>
            Your discipline rules ask for a reason before closing by hand. Your stop-loss and take-profit are still in place if
            you keep the trade.
          </p>
          <div className="chips">
            {CLOSE_REASON_CHIPS.map((c) => (
              <button key={c} type="button" className="chip" aria-pressed={reason === c} onClick={() => setReason(c)}>
                {c}
              </button>
            ))}
          </div>
          <label className="field">
            <span>Reason</span>
            <textarea
              maxLength={CLOSE_REASON_MAX}
              placeholder="In your own words"
              value={reason}
              onChange={(e) => setReason(e.target.value)}
            />
          </label>
        </>
      ) : (
        <p>Each position closes at the market price.</p>
      )}
      <footer className="row end">
        <button type="button" onClick={onDone}>
          Keep it open
        </button>
        <button
          type="button"
          className="primary danger"
          disabled={blocked}
          onClick={() => {
            const commands = reasonRequired ? withReason(request.commands, reason) : request.commands;
            onDone();
            void sendAll(commands);
          }}
        >
          Close {request.what}
        </button>
      </footer>
    </Dialog>
  );
}

/** Every close of the views passes here: at once, or through the dialog. */
export function CloseGateProvider({ children }: { children: ReactNode }) {
  const sendAll = useSendAll();
  const confirmManualClose = useTerminal((s) => s.disciplineRules?.confirmManualClose === true);
  const [pending, setPending] = useState<{ request: CloseRequest; reasonRequired: boolean } | null>(null);
  const requestClose = useCallback<RequestClose>(
    (request) => {
      const gate = closeGate(request, confirmManualClose, "live");
      if (gate.dialog) setPending({ request, reasonRequired: gate.reasonRequired });
      else void sendAll(request.commands);
    },
    [confirmManualClose, sendAll],
  );
  const done = useCallback(() => setPending(null), []);
  return (
    <CloseGateContext.Provider value={requestClose}>
      {children}
      {pending && <CloseDialog request={pending.request} reasonRequired={pending.reasonRequired} onDone={done} />}
    </CloseGateContext.Provider>
  );
}

function useRequestClose(): RequestClose {
  return useContext(CloseGateContext);
}

// ---- pop-ups ------------------------------------------------------------------------------------

function groupTitle(g: PositionGroup): string {
  const first = g.positions[0];
  return isGroup(g) || first === undefined ? `${g.positions.length}× ${g.side} ${g.symbol}` : `#${first.ticket} · ${g.side} ${g.symbol}`;
}

function NowPrice({ g, ctx }: { g: PositionGroup; ctx: PositionContext }) {
  const tick = useTick(g.symbol);
  if (!tick) return null;
  return <> · now {ctx.format(g.side === "BUY" ? tick.bid : tick.ask)}</>;
}

function EditPopover({ g, anchor, onClose }: { g: PositionGroup; anchor: React.RefObject<HTMLElement | null>; onClose: () => void }) {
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
    if ("error" in result) {
      setError(result.error);
      return;
    }
    await sendAll(result.commands);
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
          disabled={"error" in partial}
          onClick={() => {
            if ("error" in partial) return;
            onClose();
            requestClose(partial.request);
          }}
        >
          Close part
        </button>
      </div>
      <p className={"error" in partial ? "error" : "muted num"}>{"error" in partial ? partial.error : partial.preview}</p>
    </Popover>
  );
}

function RRPopover({ g, anchor, onClose }: { g: PositionGroup; anchor: React.RefObject<HTMLElement | null>; onClose: () => void }) {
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
    if ("error" in plan) {
      setError(plan.error);
      return;
    }
    await sendAll(plan.commands);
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
                  disabled={"error" in plan}
                  title={"error" in plan ? plan.error : undefined}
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

// ---- positions table -------------------------------------------------------------------------------

function RowActions({ g }: { g: PositionGroup }) {
  const contextOf = usePositionContextOf();
  const sendAll = useSendAll();
  const requestClose = useRequestClose();
  const editRef = useRef<HTMLButtonElement>(null);
  const rrRef = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState<"edit" | "rr" | null>(null);
  const close = useCallback(() => setOpen(null), []);
  const group = isGroup(g);
  const ctx = contextOf(g.symbol);
  const half = halfClosePlan(g, ctx);
  const n = g.positions.length;
  const first = g.positions[0];
  const label = group ? `${n} ${g.side} ${g.symbol}` : `#${first?.ticket ?? ""}`;
  // Nothing reaches the terminal while the Expert Advisor is away: every tool says so.
  const off = useTerminal((s) => (bridgeLive(s) ? null : BRIDGE_OFFLINE_TEXT));
  const outcome = useTerminal((s) => latestOutcome(s.outcomes, onPositions(g.positions.map((p) => p.ticket))));
  return (
    <div className="actions">
      <button
        type="button"
        disabled={off !== null}
        title={off ?? (group ? "Break-even: move each SL to its own entry" : "Break-even (move SL to entry)")}
        aria-label={`Break-even ${label}`}
        onClick={() => void sendAll(breakEvenCommands(g.positions))}
      >
        BE
      </button>
      <button
        type="button"
        ref={rrRef}
        disabled={off !== null}
        title={off ?? "Book R:R (move SL to lock in 1:1, 1:2 …)"}
        aria-label={`Book R:R ${label}`}
        onClick={() => setOpen(open === "rr" ? null : "rr")}
      >
        R:R
      </button>
      <button
        type="button"
        disabled={off !== null || "disabled" in half}
        title={off ?? ("disabled" in half ? half.disabled : group ? "Close 50% of each position" : "Close 50%")}
        aria-label={`Close half of ${label}`}
        onClick={() => {
          const plan = halfClosePlan(g, contextOf(g.symbol));
          if ("request" in plan) requestClose(plan.request);
        }}
      >
        50%
      </button>
      <button
        type="button"
        className="danger"
        disabled={off !== null}
        title={off ?? (group ? `Close all ${n}` : undefined)}
        aria-label={`Close ${label}`}
        onClick={() => requestClose(fullClosePlan(g))}
      >
        {group ? "Close all" : "Close"}
      </button>
      <button
        type="button"
        ref={editRef}
        className="icon"
        disabled={off !== null}
        title={off ?? (group ? "Edit SL/TP or close part of every position in the group" : "Edit SL/TP or close part")}
        aria-label={`Edit ${label}`}
        onClick={() => setOpen(open === "edit" ? null : "edit")}
      >
        ✎
      </button>
      {open === "edit" && <EditPopover g={g} anchor={editRef} onClose={close} />}
      {open === "rr" && <RRPopover g={g} anchor={rrRef} onClose={close} />}
      <Outcome outcome={outcome} format={ctx.format} />
    </div>
  );
}

/** What became of the last command sent from here, beside the button that sent it. */
function Outcome({ outcome, format }: { outcome: CommandOutcome | null; format: (price: number) => string }) {
  if (outcome === null) return null;
  return (
    <span className={`outcome ${outcome.ack.success ? "ok" : "bad"}`} role="status" data-testid="outcome">
      {outcomeText(outcome, format)}
    </span>
  );
}

function Money({ value, signed }: { value: number; signed?: boolean }) {
  return <span className={signed ? tone(value) : ""}>{formatDollars(value, { plus: signed === true })}</span>;
}

function PositionRow({ p, nested }: { p: PositionItem; nested?: boolean }) {
  const contextOf = usePositionContextOf();
  useTerminal((s) => s.symbolInfos[p.symbol]);
  const ctx = contextOf(p.symbol);
  const single: PositionGroup = { key: String(p.ticket), symbol: p.symbol, side: p.side, positions: [p] };
  return (
    <tr className={nested ? "nested" : undefined} data-testid={`position-${p.ticket}`}>
      <td className="id">#{p.ticket}</td>
      <td>{p.symbol}</td>
      <td className={p.side === "BUY" ? "buy" : "sell"}>{p.side}</td>
      <td className="num">{p.volume.toFixed(2)}</td>
      <td className="num">{ctx.format(p.openPrice)}</td>
      <td className="num" data-testid="position-sl">
        {levelText(p.sl, ctx)}
      </td>
      <td className="num" data-testid="position-tp">
        {levelText(p.tp, ctx)}
      </td>
      <td className="num">
        <Money value={p.swap} />
      </td>
      <td className="num" data-testid="position-profit">
        <Money value={p.profit} signed />
      </td>
      <td>
        <RowActions g={single} />
      </td>
    </tr>
  );
}

function GroupRow({ g, expanded, onToggle }: { g: PositionGroup; expanded: boolean; onToggle: () => void }) {
  const contextOf = usePositionContextOf();
  const ctx = contextOf(g.symbol);
  const agg = aggregateOf(g, ctx);
  const stop = (v: number | "mixed") => (v === "mixed" ? "mixed" : levelText(v, ctx));
  return (
    <tr className="group" data-testid={`group-${g.symbol}-${g.side}`}>
      <td>
        <button type="button" className="toggle" aria-expanded={expanded} aria-label={groupToggleLabel(g, expanded)} onClick={onToggle}>
          {expanded ? "▾" : "▸"} {g.positions.length} positions
        </button>
      </td>
      <td>{g.symbol}</td>
      <td className={g.side === "BUY" ? "buy" : "sell"}>{g.side}</td>
      <td className="num">{agg.volume.toFixed(2)}</td>
      <td className="num" title="Average entry, weighted by volume">
        {ctx.format(agg.averageOpen)}
      </td>
      <td className="num">{stop(agg.sl)}</td>
      <td className="num">{stop(agg.tp)}</td>
      <td className="num">
        <Money value={agg.swap} />
      </td>
      <td className="num">
        <Money value={agg.profit} signed />
      </td>
      <td>
        <RowActions g={g} />
      </td>
    </tr>
  );
}

export function PositionsTable() {
  const positions = useTerminal((s) => s.positions);
  const [expanded, setExpanded] = useState<string[]>(readExpandedGroups);
  const groups = groupPositions(positions, "live");
  const live = useTerminal(bridgeLive);
  if (positions.length === 0) return <p className="empty">No open positions.</p>;
  return (
    <>
      {!live && (
        <p className="note warn stale-note" data-testid="positions-offline">
          {OFFLINE_POSITIONS_NOTE}
        </p>
      )}
      <table className={live ? "grid" : "grid stale"} data-testid="positions-table" data-stale={live ? undefined : "true"}>
        <thead>
          <tr>
            <th>Ticket</th>
            <th>Symbol</th>
            <th>Side</th>
            <th className="num">Volume</th>
            <th className="num">Open</th>
            <th className="num">SL</th>
            <th className="num">TP</th>
            <th className="num">Swap</th>
            <th className="num">Profit</th>
            <th>Actions</th>
          </tr>
        </thead>
        <tbody>
          {groups.map((g) => {
            const first = g.positions[0];
            if (!isGroup(g) && first !== undefined) return <PositionRow key={g.key} p={first} />;
            const open = expanded.includes(g.key);
            return [
              <GroupRow key={g.key} g={g} expanded={open} onToggle={() => setExpanded(toggleExpandedGroup(expanded, g.key))} />,
              ...(open ? g.positions.map((p) => <PositionRow key={`${g.key}:${p.ticket}`} p={p} nested />) : []),
            ];
          })}
        </tbody>
      </table>
    </>
  );
}

// ---- pending orders and history ------------------------------------------------------------------------

export function PendingTable() {
  const orders = useTerminal((s) => s.pendingOrders);
  const infos = useTerminal((s) => s.symbolInfos);
  const outcomes = useTerminal((s) => s.outcomes);
  const off = useTerminal((s) => (bridgeLive(s) ? null : BRIDGE_OFFLINE_TEXT));
  const sendAll = useSendAll();
  if (orders.length === 0) return <p className="empty">No pending orders.</p>;
  return (
    <table className="grid" data-testid="pending-table">
      <thead>
        <tr>
          <th>Ticket</th>
          <th>Symbol</th>
          <th>Type</th>
          <th>Side</th>
          <th className="num">Volume</th>
          <th className="num">Price</th>
          <th className="num">SL</th>
          <th className="num">TP</th>
          <th>Actions</th>
        </tr>
      </thead>
      <tbody>
        {orders.map((o) => {
          const ctx = positionContext({ source: "live", info: infos[o.symbol], quote: undefined, initialStop: () => null });
          return (
            <tr key={o.ticket} data-testid={`order-${o.ticket}`}>
              <td className="id">#{o.ticket}</td>
              <td>{o.symbol}</td>
              <td>{o.action}</td>
              <td className={o.side === "BUY" ? "buy" : "sell"}>{o.side}</td>
              <td className="num">{o.volume.toFixed(2)}</td>
              <td className="num">{ctx.format(o.price)}</td>
              <td className="num">{levelText(o.sl, ctx)}</td>
              <td className="num">{levelText(o.tp, ctx)}</td>
              <td>
                <button
                  type="button"
                  aria-label={`Cancel #${o.ticket}`}
                  disabled={off !== null}
                  title={off ?? undefined}
                  onClick={() => void sendAll([cancelOrderCommand(o)])}
                >
                  Cancel
                </button>
                <Outcome outcome={latestOutcome(outcomes, onOrder(o.ticket))} format={ctx.format} />
              </td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

export function HistoryTable() {
  const deals = useTerminal((s) => s.tradeHistory);
  const time = useTimeContext();
  const infos = useTerminal((s) => s.symbolInfos);
  if (deals.length === 0) return <p className="empty">No closed trades in the last 30 days.</p>;
  return (
    <table className="grid" aria-label="Closed MT5 trades" data-testid="history-table">
      <thead>
        <tr>
          <th>Deal</th>
          <th>Symbol</th>
          <th>Side</th>
          <th className="num">Volume</th>
          <th className="num">Open</th>
          <th className="num">Close</th>
          <th>Opened</th>
          <th>Closed</th>
          <th className="num">Comm.</th>
          <th className="num">Swap</th>
          <th className="num">Net</th>
        </tr>
      </thead>
      <tbody>
        {deals.map((d) => {
          const ctx = positionContext({ source: "live", info: infos[d.symbol], quote: undefined, initialStop: () => null });
          return (
            <tr key={d.dealTicket}>
              <td className="id">#{d.dealTicket}</td>
              <td>{d.symbol}</td>
              <td className={d.side === "BUY" ? "buy" : "sell"}>{d.side}</td>
              <td className="num">{d.volume.toFixed(2)}</td>
              <td className="num">{ctx.format(d.openPrice)}</td>
              <td className="num">{ctx.format(d.closePrice)}</td>
              <td className="num">{formatBrokerDateTime(d.openTime, time)}</td>
              <td className="num">{formatBrokerDateTime(d.closeTime, time)}</td>
              <td className="num">
                <Money value={d.commission} />
              </td>
              <td className="num">
                <Money value={d.swap} />
              </td>
              <td className="num">
                <Money value={d.netProfit} signed />
              </td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

// ---- tools beside the tabs --------------------------------------------------------------------------------

export function PositionsTools() {
  const count = useTerminal((s) => s.positions.length);
  const off = useTerminal((s) => (bridgeLive(s) ? null : BRIDGE_OFFLINE_TEXT));
  const outcome = useTerminal((s) => latestOutcome(s.outcomes, onPositionsGone(s.positions.map((p) => p.ticket))));
  const requestClose = useRequestClose();
  return (
    <>
      <Outcome outcome={outcome} format={String} />
      {count > 0 && (
        <button
          type="button"
          className="danger"
          data-testid="flatten-all"
          disabled={off !== null}
          title={off ?? undefined}
          onClick={() => requestClose(flattenPlan(count, "live"))}
        >
          Flatten All
        </button>
      )}
    </>
  );
}

export function PendingTools() {
  const outcome = useTerminal((s) => latestOutcome(s.outcomes, onOrdersGone(s.pendingOrders.map((o) => o.ticket))));
  return <Outcome outcome={outcome} format={String} />;
}

export function HistoryTools() {
  const net = useTerminal((s) => s.tradeHistory.reduce((sum, d) => sum + d.netProfit, 0));
  const store = useTerminalStore();
  return (
    <>
      <span className={`figure-inline num ${tone(net)}`} data-testid="history-net">
        Net (30d): {formatDollars(net, { plus: true })}
      </span>
      <button type="button" onClick={() => store.getState().requestTradeHistory()}>
        Refresh
      </button>
    </>
  );
}
