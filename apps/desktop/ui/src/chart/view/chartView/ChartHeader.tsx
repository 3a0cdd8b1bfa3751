// The chart header: the instrument, the timeframes and the chart's actions; it can fold
// away to the instrument and the timeframe, remembered across sessions.
import { useContext, useState } from "react";
import { MentorsButtonContext } from "../useMentorDrawings";
import { openChart } from "../../../terminal/openWindows";
import { useTerminal } from "../../../terminal/react/storeContext";
import { errorText } from "../../../terminal/errors";
import { MOCK_KIND } from "../../../terminal/mock/mockTransport";
import type { OhlcvBar, Timeframe } from "../../../terminal/protocol";
import { readStorage, writeStorage } from "../../../terminal/storage";
import { indicatorStore } from "../../indicatorStore";
import { chartCaption } from "../../snapshot";
import { SymbolPicker } from "../../symbols/SymbolPicker";
import { ChartSettingsPopover, TimeZonePicker } from "../ChartSettingsPopover";
import { SnapshotMenu } from "../SnapshotMenu";
import { TimeframeButtons } from "./TimeframeButtons";

export const TOOLBAR_COLLAPSED_KEY = "varnello:chart-toolbar:collapsed";

interface Props {
  symbol: string;
  timeframe: Timeframe;
  bars: readonly OhlcvBar[] | undefined;
  headerRef: React.RefObject<HTMLElement | null>;
  onAddAlert: () => void;
  /** Opens the AI analyst panel; the button shows where the window has one. */
  onAiAnalyst?: (() => void) | undefined;
  /** A replay runs: alerts belong to the live account, so none is added. */
  replaying: boolean;
}

export function ChartHeader({ symbol, timeframe, bars, headerRef, onAddAlert, onAiAnalyst, replaying }: Props) {
  const mt5Connected = useTerminal((s) => s.bridgeStatus.mt5Connected);
  const simulated = useTerminal((s) => s.transport?.kind === MOCK_KIND);
  const [collapsed, setCollapsed] = useState(() => readStorage(TOOLBAR_COLLAPSED_KEY) === "1");
  const collapse = (next: boolean) => {
    setCollapsed(next);
    writeStorage(TOOLBAR_COLLAPSED_KEY, next ? "1" : "0");
  };
  const [openFailure, setOpenFailure] = useState<string | null>(null);
  const mentorsButton = useContext(MentorsButtonContext);
  return (
    <header className="vn-chart-header" ref={headerRef}>
      <SymbolPicker />
      {collapsed ? (
        <>
          <span className="vn-chart-header__tf">{timeframe}</span>
          <button type="button" className="ghost" onClick={() => collapse(false)}>
            Show chart toolbar
          </button>
        </>
      ) : (
        <>
          <TimeframeButtons timeframe={timeframe} />
          {bars !== undefined && bars.length === 0 && !replaying && (
            <span className="vn-chart-header__note" data-testid="chart-no-history">
              MT5 has no {timeframe} history for {symbol}
            </span>
          )}
          <TimeZonePicker />
          <button type="button" title="Indicators ( / )" onClick={() => indicatorStore().getState().setLibraryOpen(true)}>
            Indicators
          </button>
          {onAiAnalyst !== undefined && (
            <button type="button" onClick={onAiAnalyst}>
              AI Analyst
            </button>
          )}
          <button
            type="button"
            title={replaying ? "Exit replay to add alerts" : "Add alert (Alt+A)"}
            disabled={!mt5Connected || replaying}
            onClick={onAddAlert}
          >
            Alert
          </button>
          {mentorsButton?.(symbol)}
          <SnapshotMenu caption={() => chartCaption(symbol, timeframe, simulated, replaying)} />
          <ChartSettingsPopover />
          <button
            type="button"
            className="ghost"
            onClick={() => {
              setOpenFailure(null);
              openChart(symbol, timeframe).catch((e: unknown) => setOpenFailure(errorText(e)));
            }}
          >
            Open this chart in a new window
          </button>
          {openFailure !== null && <span className="error">{openFailure}</span>}
          <button type="button" className="ghost" onClick={() => collapse(true)}>
            Hide chart toolbar
          </button>
        </>
      )}
    </header>
  );
}
