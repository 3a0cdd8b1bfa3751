// The style every tool starts from; each tool's record says what its own built-in style
// changes. The keys stay in this order: stored records and templates keep it.
import { standardFibLevels, type DrawingStyle } from "../model/drawing";

export const BASE_COLOR = "#38bdf8";

/** The shared base style in `color` (fill and text follow it), with its own level list. */
export function baseStyle(color: string): DrawingStyle {
  return {
    color,
    lineOpacity: 1,
    lineWidth: 2,
    lineStyle: "solid",
    leftEnd: "normal",
    rightEnd: "normal",
    extendLeft: false,
    extendRight: false,
    showMidpoint: false,
    showPriceLabels: false,
    stats: "hidden",
    statsPosition: "right",
    alwaysShowStats: false,
    fillEnabled: false,
    fillColor: color,
    fillOpacity: 0.06,
    showMidline: false,
    label: "",
    textColor: color,
    fontSize: 12,
    bold: false,
    italic: false,
    textHAlign: "center",
    textVAlign: "top",
    textBorder: false,
    fibLevels: standardFibLevels(),
    fibShowTrendLine: true,
    fibShowLevels: true,
    fibShowPrices: true,
    fibReverse: false,
    profitColor: "#16a34a",
    stopColor: "#dc2626",
    positionLots: 0,
  };
}
