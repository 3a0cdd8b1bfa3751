// The drawing toolbar beside the chart: the tools, the magnet, hide and lock, undo and redo,
// clearing the symbol's drawings, sharing them (for a trader with a mentor profile), and (where
// the sync runs) the drawings' cloud state.
import { useTerminal, useTerminalStore } from "../../terminal/react/storeContext";
import { TOOL_CATALOGUE, toolTitle } from "../interaction/tools";
import { useSharingOffered } from "../view/useMentorDrawings";
import { DrawingsSyncButton } from "./DrawingsSyncButton";
import { ShareDrawingsButton } from "./ShareDrawingsButton";
import { ToolIcon } from "./toolIcons";
import "./toolbar.css";

function Switch({ title, pressed, onClick, children }: { title: string; pressed?: boolean; onClick: () => void; children: React.ReactNode }) {
  return (
    <button type="button" className="vn-toolbar__button" title={title} aria-label={title} aria-pressed={pressed} onClick={onClick}>
      {children}
    </button>
  );
}

export function DrawingToolbar() {
  const store = useTerminalStore();
  const active = useTerminal((s) => s.activeTool);
  const magnet = useTerminal((s) => s.magnetEnabled);
  const hidden = useTerminal((s) => s.hideAllDrawings);
  const locked = useTerminal((s) => s.lockAllDrawings);
  const canUndo = useTerminal((s) => s.pastDrawings.length > 0);
  const canRedo = useTerminal((s) => s.futureDrawings.length > 0);
  const symbol = useTerminal((s) => s.activeSymbol);
  const sharing = useSharingOffered();
  const s = () => store.getState();
  return (
    <aside className="vn-toolbar" aria-label="Chart drawing tools">
      {TOOL_CATALOGUE.map((t) => (
        <Switch key={t.id} title={toolTitle(t)} pressed={active === t.id} onClick={() => s().setActiveTool(t.id)}>
          <ToolIcon tool={t.id} />
        </Switch>
      ))}
      <hr />
      <Switch title="Magnet Mode (Snap to Candle OHLC)" pressed={magnet} onClick={() => s().toggleMagnet()}>
        <svg width="20" height="20" viewBox="0 0 28 28" aria-hidden="true">
          <path d="M8 6v9a6 6 0 0 0 12 0V6h-4v9a2 2 0 0 1-4 0V6z" fill="none" stroke="currentColor" strokeWidth="1.6" />
        </svg>
      </Switch>
      <Switch title={hidden ? "Show All Drawings" : "Hide All Drawings"} pressed={hidden} onClick={() => s().toggleHideAllDrawings()}>
        <svg width="20" height="20" viewBox="0 0 28 28" aria-hidden="true">
          <path d="M4 14s4-7 10-7 10 7 10 7-4 7-10 7S4 14 4 14z" fill="none" stroke="currentColor" strokeWidth="1.6" />
          <circle cx="14" cy="14" r="3" fill="currentColor" />
          {hidden && <path d="M5 23 23 5" stroke="currentColor" strokeWidth="1.6" />}
        </svg>
      </Switch>
      <Switch title={locked ? "Unlock All Drawings" : "Lock All Drawings"} pressed={locked} onClick={() => s().toggleLockAllDrawings()}>
        <svg width="20" height="20" viewBox="0 0 28 28" aria-hidden="true">
          <path d={locked ? "M9 13V10a5 5 0 0 1 10 0v3" : "M9 13V10a5 5 0 0 1 9.5-2"} fill="none" stroke="currentColor" strokeWidth="1.6" />
          <rect x="7" y="13" width="14" height="10" rx="2" fill="none" stroke="currentColor" strokeWidth="1.6" />
        </svg>
      </Switch>
      <hr />
      <button type="button" className="vn-toolbar__button" title="Undo (Ctrl+Z)" aria-label="Undo (Ctrl+Z)" disabled={!canUndo} onClick={() => s().undo()}>
        <svg width="20" height="20" viewBox="0 0 28 28" aria-hidden="true">
          <path d="M10 8 5 13l5 5M5 13h12a6 6 0 0 1 0 12h-3" fill="none" stroke="currentColor" strokeWidth="1.6" />
        </svg>
      </button>
      <button type="button" className="vn-toolbar__button" title="Redo (Ctrl+Y)" aria-label="Redo (Ctrl+Y)" disabled={!canRedo} onClick={() => s().redo()}>
        <svg width="20" height="20" viewBox="0 0 28 28" aria-hidden="true">
          <path d="M18 8l5 5-5 5M23 13H11a6 6 0 0 0 0 12h3" fill="none" stroke="currentColor" strokeWidth="1.6" />
        </svg>
      </button>
      <button
        type="button"
        className="vn-toolbar__button"
        title={`Clear ${symbol} drawings`}
        aria-label={`Clear ${symbol} drawings`}
        onClick={() => s().clearDrawingsForSymbol(symbol)}
      >
        <svg width="20" height="20" viewBox="0 0 28 28" aria-hidden="true">
          <path d="M7 9h14M11 9V6h6v3M9 9l1 14h8l1-14" fill="none" stroke="currentColor" strokeWidth="1.6" />
        </svg>
      </button>
      {sharing && <ShareDrawingsButton />}
      <DrawingsSyncButton />
    </aside>
  );
}
