// The "+" button beside the price scale that offers the quick menu at the price under the
// pointer. It and the cursor price follow the crosshair without a render.
import { useLayoutEffect, useRef, type RefObject } from "react";
import type { MouseEventParams } from "lightweight-charts";
import { roundTo } from "../../../terminal/numbers";
import type { ChartController } from "../chartController";

const PLUS_HIDE_MS = 150;

interface Props {
  controller: ChartController | null;
  container: RefObject<HTMLDivElement | null>;
  /** Set to the price under the pointer in the first pane; null off it. */
  cursorPrice: RefObject<number | null>;
  digits: number;
  onOpen: (x: number, y: number, price: number) => void;
}

export function ChartPlusButton({ controller, container, cursorPrice, digits, onOpen }: Props) {
  const plusRef = useRef<HTMLButtonElement>(null);
  const plusPrice = useRef(0);
  useLayoutEffect(() => {
    const box = container.current;
    if (controller === null || box === null) return;
    let hidePlus: ReturnType<typeof setTimeout> | null = null;
    const onCrosshair = (param: MouseEventParams) => {
      const point = param.point;
      const plus = plusRef.current;
      const price = point !== undefined && param.paneIndex === 0 ? controller.candles.coordinateToPrice(point.y) : null;
      if (point === undefined || price === null) {
        cursorPrice.current = null;
        if (hidePlus === null) {
          hidePlus = setTimeout(() => {
            hidePlus = null;
            if (plus && !plus.matches(":hover")) plus.style.display = "none";
          }, PLUS_HIDE_MS);
        }
        return;
      }
      cursorPrice.current = price;
      if (hidePlus !== null) clearTimeout(hidePlus);
      hidePlus = null;
      if (!plus) return;
      const rect = box.getBoundingClientRect();
      plusPrice.current = price;
      plus.style.left = `${rect.left + controller.chart.timeScale().width() - 22}px`;
      plus.style.top = `${rect.top + point.y - 9}px`;
      plus.style.display = "";
    };
    controller.chart.subscribeCrosshairMove(onCrosshair);
    return () => {
      controller.chart.unsubscribeCrosshairMove(onCrosshair);
      if (hidePlus !== null) clearTimeout(hidePlus);
    };
  }, [controller, container, cursorPrice]);
  return (
    <button
      type="button"
      className="vn-chart-plus"
      ref={plusRef}
      style={{ display: "none" }}
      aria-label="Quick menu at this price"
      title="Quick menu at this price"
      data-testid="chart-plus"
      onClick={(e) => {
        const r = e.currentTarget.getBoundingClientRect();
        onOpen(r.left, r.bottom + 4, roundTo(plusPrice.current, digits));
      }}
    >
      +
    </button>
  );
}
