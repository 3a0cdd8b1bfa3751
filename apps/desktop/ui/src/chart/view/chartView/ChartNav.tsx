// The navigation bar: zoom, scroll and reset, shown while the pointer is over the lowest
// part of the first pane or over the bar itself.
import { useEffect, useRef, useState, type RefObject } from "react";
import type { ChartController } from "../chartController";
import { RepeatButton } from "./RepeatButton";

const NAV_ZONE_PX = 110;

interface Props {
  controller: ChartController | null;
  container: RefObject<HTMLDivElement | null>;
  /** The chart stage, whose pointer moves show and hide the bar. */
  stage: RefObject<HTMLDivElement | null>;
}

export function ChartNav({ controller, container, stage }: Props) {
  const [shown, setShown] = useState(false);
  const navRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const stageEl = stage.current;
    if (controller === null || stageEl === null) return;
    const move = (e: PointerEvent) => {
      const box = container.current;
      const bar = navRef.current;
      if (!box) return;
      const rect = box.getBoundingClientRect();
      const x = e.clientX - rect.left;
      const y = e.clientY - rect.top;
      const paneHeight = controller.chart.paneSize(0).height;
      const overBar = bar !== null && e.target instanceof Node && bar.contains(e.target);
      const inZone = e.buttons === 0 && x >= 0 && x <= controller.chart.timeScale().width() && y <= paneHeight && y >= paneHeight - NAV_ZONE_PX;
      const show = overBar || inZone;
      if (show && bar) {
        bar.style.left = `${controller.chart.timeScale().width() / 2}px`;
        bar.style.bottom = `${controller.chart.timeScale().height() + 14}px`;
      }
      setShown(show);
    };
    const leave = () => setShown(false);
    stageEl.addEventListener("pointermove", move);
    stageEl.addEventListener("pointerleave", leave);
    return () => {
      stageEl.removeEventListener("pointermove", move);
      stageEl.removeEventListener("pointerleave", leave);
    };
  }, [controller, container, stage]);
  return (
    <div className={shown ? "vn-chart-nav is-shown" : "vn-chart-nav"} ref={navRef}>
      <RepeatButton title="Zoom out" onAct={() => controller?.zoom(1.2)}>
        −
      </RepeatButton>
      <RepeatButton title="Zoom in" onAct={() => controller?.zoom(1 / 1.2)}>
        +
      </RepeatButton>
      <RepeatButton title="Scroll to the left" onAct={() => controller?.scroll(-1)}>
        ‹
      </RepeatButton>
      <RepeatButton title="Scroll to the right" onAct={() => controller?.scroll(1)}>
        ›
      </RepeatButton>
      <button type="button" className="icon" title="Reset chart view" aria-label="Reset chart view" onClick={() => controller?.resetView()}>
        ⟲
      </button>
    </div>
  );
}
