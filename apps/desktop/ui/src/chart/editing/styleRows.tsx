// The rows of the drawing settings dialog that several tools' tabs share.
import type { ReactNode } from "react";
import { STATS_POSITIONS, type LineEnd, type StatsMode } from "../model/drawing";
import type { EditProps } from "../tools/types";
import { Check, Choice, Colour, Opacity, STYLES, WIDTHS } from "./fields";

export const FONT_SIZES = [10, 11, 12, 14, 16, 20, 24, 28, 32, 40].map((n) => [n, String(n)] as const);
const ENDS = [
  ["normal", "Normal"],
  ["arrow", "Arrow"],
] as const satisfies readonly (readonly [LineEnd, string])[];
const STATS = [
  ["hidden", "Hidden"],
  ["compact", "Compact"],
  ["full", "Values"],
] as const satisfies readonly (readonly [StatsMode, string])[];
export const H_ALIGN_LABELS = { left: "Left", center: "Center", right: "Right" } as const;
export const V_ALIGN_LABELS = { top: "Top", middle: "Middle", bottom: "Bottom" } as const;

export function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="vn-dd-row">
      <span className="vn-dd-row__label">{label}</span>
      <div className="vn-dd-row__controls">{children}</div>
    </div>
  );
}


export function LineRow({ d, set, label = "Line" }: EditProps & { label?: string }) {
  const s = d.style;
  return (
    <Row label={label}>
      <Colour label={`${label} colour`} value={s.color} onChange={(color) => set({ color })} />
      <Opacity label={`${label} opacity`} value={s.lineOpacity} onChange={(lineOpacity) => set({ lineOpacity })} />
      <Choice label="Line width" value={s.lineWidth} options={WIDTHS} onChange={(lineWidth) => set({ lineWidth })} />
      <Choice label="Line style" value={s.lineStyle} options={STYLES} onChange={(lineStyle) => set({ lineStyle })} />
    </Row>
  );
}

export function Background({ d, set }: EditProps) {
  const s = d.style;
  return (
    <Row label="Background">
      <Check label="Fill background" checked={s.fillEnabled} onChange={(fillEnabled) => set({ fillEnabled })} />
      <Colour label="Background colour" value={s.fillColor} onChange={(fillColor) => set({ fillColor })} />
      <Opacity label="Background opacity" value={s.fillOpacity} onChange={(fillOpacity) => set({ fillOpacity })} />
    </Row>
  );
}

export function Extend({ d, set }: EditProps) {
  return (
    <Row label="Extend">
      <Check label="Left" checked={d.style.extendLeft} onChange={(extendLeft) => set({ extendLeft })} />
      <Check label="Right" checked={d.style.extendRight} onChange={(extendRight) => set({ extendRight })} />
    </Row>
  );
}

export function Stats({ d, set, withPosition }: EditProps & { withPosition: boolean }) {
  const s = d.style;
  return (
    <Row label="Stats">
      <Choice label="Stats" value={s.stats} options={STATS} onChange={(stats) => set({ stats })} />
      {withPosition && (
        <Choice label="Stats position" value={s.statsPosition} options={STATS_POSITIONS.map((p) => [p, H_ALIGN_LABELS[p]] as const)} onChange={(statsPosition) => set({ statsPosition })} />
      )}
      <Check label="Always show stats" checked={s.alwaysShowStats} onChange={(alwaysShowStats) => set({ alwaysShowStats })} />
    </Row>
  );
}

export function LineEnds({ d, set }: EditProps) {
  return (
    <Row label="Line ends">
      <label>
        Start <Choice label="Start" value={d.style.leftEnd} options={ENDS} onChange={(leftEnd) => set({ leftEnd })} />
      </label>
      <label>
        End <Choice label="End" value={d.style.rightEnd} options={ENDS} onChange={(rightEnd) => set({ rightEnd })} />
      </label>
    </Row>
  );
}

