// The legend of the chart's indicators: one row each with its live value and actions. The
// values are written into the rows directly, so a tick does not re-render the legend.
import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";
import { useAlertsStore, useTerminal } from "../../terminal/react/storeContext";
import type { IndicatorConfig } from "../model/indicators/catalog";
import { indicatorStore, useIndicators } from "../indicatorStore";
import type { IndicatorLayer } from "./indicatorLayer";
import { indicatorName, swatchColour } from "./indicatorTexts";
import { writeQuoteText } from "../../terminal/react/useTick";

interface RowProps {
  config: IndicatorConfig;
  valueRef: (el: HTMLSpanElement | null) => void;
}

function LegendRow({ config, valueRef }: RowProps) {
  const alerts = useAlertsStore();
  const symbol = useTerminal((s) => s.activeSymbol);
  const timeframe = useTerminal((s) => s.timeframe);
  const connected = useTerminal((s) => s.bridgeStatus.mt5Connected);
  const store = indicatorStore();
  const name = indicatorName(config);
  const colour = swatchColour(config);
  return (
    <div className={config.visible ? "vn-ind-row" : "vn-ind-row is-hidden"} data-testid={`indicator-${config.type}`}>
      <span className="vn-ind-swatch" style={{ background: colour }} />
      <button type="button" className="vn-ind-name" title="Settings" onClick={() => store.getState().openIndicatorSettings(config.id)}>
        {name}
      </button>
      <span className="vn-ind-value num" ref={valueRef} style={config.type === "SESSIONS" ? undefined : { color: colour }} />
      {(config.type === "EMA" || config.type === "RSI") && connected && (
        <button
          type="button"
          className="icon"
          title="Add alert"
          aria-label={`Add alert on ${name}`}
          onClick={() =>
            alerts
              .getState()
              .openNew(
                config.type === "EMA"
                  ? { symbol, timeframe, kind: "EMA", length: config.length, source: config.source }
                  : { symbol, timeframe, kind: "RSI", length: config.length, source: config.source, level: config.upperLevel },
              )
          }
        >
          <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
            <path d="M3 8.5V5.5a3 3 0 0 1 6 0v3l1 1H2z M5 10.5h2" fill="none" stroke="currentColor" strokeWidth="1.2" />
          </svg>
        </button>
      )}
      <button
        type="button"
        className="icon"
        title={config.visible ? "Hide" : "Show"}
        aria-label={`${config.visible ? "Hide" : "Show"} ${name}`}
        onClick={() => store.getState().toggleIndicatorVisible(config.id)}
      >
        {config.visible ? "◉" : "○"}
      </button>
      <button type="button" className="icon" title="Settings" aria-label={`${name} settings`} onClick={() => store.getState().openIndicatorSettings(config.id)}>
        ⚙
      </button>
      <button type="button" className="icon" title="Remove" aria-label={`Remove ${name}`} onClick={() => store.getState().removeIndicator(config.id)}>
        ×
      </button>
    </div>
  );
}

export function IndicatorLegend({
  layer,
  header,
  stage,
}: {
  layer: IndicatorLayer | null;
  header: RefObject<HTMLElement | null>;
  stage: RefObject<HTMLElement | null>;
}) {
  const indicators = useIndicators((s) => s.indicators);
  const values = useRef(new Map<string, HTMLSpanElement>());
  const paneLegends = useRef(new Map<string, HTMLDivElement>());
  const mainRef = useRef<HTMLDivElement>(null);
  const separate = indicators.filter((c) => c.type === "RSI" && c.visible);
  const shared = indicators.filter((c) => !(c.type === "RSI" && c.visible));

  const writeRef = useRef<() => void>(() => undefined);
  useLayoutEffect(() => {
    writeRef.current = () => {
      if (layer === null) return;
      const texts = layer.values();
      for (const [id, el] of values.current) writeQuoteText(el, texts.get(id) ?? "");
      for (const [id, el] of paneLegends.current) {
        const top = layer.paneTop(id);
        el.style.display = top === null ? "none" : "";
        if (top !== null) el.style.top = `${top + 4}px`;
      }
      const h = header.current;
      if (h && mainRef.current) mainRef.current.style.top = `${h.offsetTop + h.offsetHeight + 6}px`;
    };
    writeRef.current();
  });

  useEffect(() => {
    const write = () => writeRef.current();
    const undo: (() => void)[] = [];
    if (layer !== null) undo.push(layer.subscribe(write));
    const observer = new ResizeObserver(write);
    if (stage.current) observer.observe(stage.current);
    if (header.current) observer.observe(header.current);
    window.addEventListener("pointerup", write);
    return () => {
      for (const u of undo) u();
      observer.disconnect();
      window.removeEventListener("pointerup", write);
    };
  }, [layer, header, stage]);

  const valueRef = (id: string) => (el: HTMLSpanElement | null) => {
    if (el) values.current.set(id, el);
    else values.current.delete(id);
  };

  if (indicators.length === 0) return null;
  return (
    <>
      {shared.length > 0 && (
        <div className="vn-ind-legend" ref={mainRef} role="group" aria-label="Indicators on this chart">
          {shared.map((c) => (
            <LegendRow key={c.id} config={c} valueRef={valueRef(c.id)} />
          ))}
        </div>
      )}
      {separate.map((c) => (
        <div
          key={c.id}
          className="vn-ind-legend vn-ind-legend--pane"
          data-testid="indicator-pane-legend"
          ref={(el) => {
            if (el) paneLegends.current.set(c.id, el);
            else paneLegends.current.delete(c.id);
          }}
        >
          <LegendRow config={c} valueRef={valueRef(c.id)} />
        </div>
      ))}
    </>
  );
}
