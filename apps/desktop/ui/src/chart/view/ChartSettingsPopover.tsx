// The chart header's time-zone picker and the chart settings popover: one record for every
// chart in every window, written at once by the terminal store.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { OutsideLink } from "../../terminal/react/OutsideLink";
import { SearchableSelect } from "../../terminal/react/SearchableSelect";
import { useTerminal, useTerminalStore } from "../../terminal/react/storeContext";
import { requestZoneData, subscribeZoneData, zoneDataVersion } from "../../terminal/zoneData";
import { APPEARANCE_PRESET_IDS } from "../model/chartSettings";
import { timeZoneLabel, timeZoneOptionGroups } from "../model/timeZones";

/** The charting library's maker, whom the credit line names. */
const CHART_LIBRARY_SITE = "https://www.tradingview.com/";

export function TimeZonePicker({ label = "Timezone" }: { label?: string }) {
  const store = useTerminalStore();
  const timezone = useTerminal((s) => s.chartSettings.timezone);
  const offset = useTerminal((s) => s.brokerOffsetSec);
  // The offset labels are made again once the machine's zone data for the zones has been read.
  const zoneData = useSyncExternalStore(subscribeZoneData, zoneDataVersion);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- a new version of the zone data makes new labels
  const groups = useMemo(() => timeZoneOptionGroups(offset), [offset, zoneData]);
  return (
    <SearchableSelect
      className="vn-tz-select"
      label={label}
      groups={groups}
      value={timezone}
      fallbackLabel={timeZoneLabel(timezone, offset)}
      searchPlaceholder="Search city or UTC offset"
      onChange={(zone) => store.getState().updateChartSettings({ timezone: zone })}
      // Every zone's offset label from the machine's data: asked for when the list is first
      // shown, not by every window at its start.
      onOpen={() => requestZoneData(groups.flatMap((g) => g.options.map((o) => o.value)))}
    />
  );
}

const capitalised = (id: string) => id.charAt(0).toUpperCase() + id.slice(1);

export function ChartSettingsPopover() {
  const store = useTerminalStore();
  const settings = useTerminal((s) => s.chartSettings);
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const a = settings.appearance;

  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (root.current && e.target instanceof Node && !root.current.contains(e.target)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("pointerdown", onDown, true);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onDown, true);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const s = store.getState();
  const check = (label: string, checked: boolean, set: (v: boolean) => void) => (
    <label className="vn-check">
      <input type="checkbox" checked={checked} onChange={(e) => set(e.target.checked)} /> {label}
    </label>
  );
  const colour = (label: string, value: string, set: (v: string) => void) => (
    <label className="vn-colour">
      <input type="color" value={value} onChange={(e) => set(e.target.value)} /> {label}
    </label>
  );

  return (
    <div className="vn-settings" ref={root}>
      <button
        type="button"
        title="Chart appearance, session breaks, volume & timezone"
        aria-label="Chart settings"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        Settings
      </button>
      {open && (
        <div className="vn-settings-popover" role="dialog" aria-label="Chart Settings">
          <header>
            <h3>Chart Settings</h3>
            <button type="button" className="ghost" title="Reset chart appearance & defaults" onClick={() => s.resetChartSettings()}>
              Reset
            </button>
          </header>
          <section>
            <h4>Timezone (whole app)</h4>
            <TimeZonePicker />
          </section>
          <section>
            <h4>Time format</h4>
            <label className="vn-check">
              <input type="radio" name="vn-hour12" checked={!settings.hour12} onChange={() => s.updateChartSettings({ hour12: false })} /> 24-hour{" "}
              <span className="muted">14:30</span>
            </label>
            <label className="vn-check">
              <input type="radio" name="vn-hour12" checked={settings.hour12} onChange={() => s.updateChartSettings({ hour12: true })} /> 12-hour{" "}
              <span className="muted">2:30 PM</span>
            </label>
          </section>
          <section>
            {check("Show Session Breaks (Daily 00:00)", settings.showSessionBreaks, (v) => s.updateChartSettings({ showSessionBreaks: v }))}
            {check("Show Volume Bars", settings.showVolume, (v) => s.updateChartSettings({ showVolume: v }))}
            {check("Show Bid / Ask Lines", settings.showBidAskLines, (v) => s.updateChartSettings({ showBidAskLines: v }))}
            {check("Show Candle Timer", settings.showCandleTimer, (v) => s.updateChartSettings({ showCandleTimer: v }))}
            {check("Show Grid Lines", a.gridVisible, (v) => s.updateChartAppearance({ gridVisible: v }))}
          </section>
          <section>
            <h4>Theme Preset</h4>
            <div className="vn-presets">
              {APPEARANCE_PRESET_IDS.map((id) => (
                <button key={id} type="button" aria-pressed={a.preset === id} onClick={() => s.applyAppearancePreset(id)}>
                  {capitalised(id)}
                </button>
              ))}
            </div>
          </section>
          <section>
            <h4>Appearance Colors</h4>
            {colour("Background", a.backgroundColor, (v) => s.updateChartAppearance({ backgroundColor: v }))}
            {colour("Scale Text", a.textColor, (v) => s.updateChartAppearance({ textColor: v }))}
            {colour("Grid Lines", a.gridColor, (v) => s.updateChartAppearance({ gridColor: v }))}
            {colour("Bull Candle & Wick", a.upColor, (v) => s.updateChartAppearance({ upColor: v, wickUpColor: v }))}
            {colour("Bear Candle & Wick", a.downColor, (v) => s.updateChartAppearance({ downColor: v, wickDownColor: v }))}
          </section>
          <p className="muted vn-credit">
            Charts by <OutsideLink href={CHART_LIBRARY_SITE}>Lightweight Charts™</OutsideLink>
          </p>
        </div>
      )}
    </div>
  );
}
