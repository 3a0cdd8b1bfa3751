import { beforeEach, describe, expect, it } from "vitest";
import type { Drawing } from "../../model/drawing";
import { testDrawing } from "../../model/testing";
import { defaultDrawingStyle } from "../../tools/registry";
import type { GestureKey } from "./types";
import { STEP, T0, gestureRig, testBars, testSpace, xOf, yOf, type Rig } from "../testing";
import type { ChartTool } from "../tools";

const key = (k: Partial<GestureKey>): GestureKey => ({ code: "", key: "", altKey: false, ctrlKey: false, metaKey: false, shiftKey: false, repeat: false, ...k });
const only = (r: Rig): Drawing => {
  const list = r.store.getState().drawings;
  expect(list).toHaveLength(1);
  return list[0] as Drawing;
};
const at = (i: number, price: number) => ({ time: T0 + i * STEP, price });

let r: Rig;
beforeEach(() => {
  localStorage.clear();
  r = gestureRig();
});

function useTool(tool: ChartTool): void {
  r.store.getState().setActiveTool(tool);
}

describe("creating drawings", () => {
  it.each(["TRENDLINE", "RAY", "EXTENDED_LINE", "RECTANGLE", "CIRCLE", "FIBONACCI", "REGRESSION"] as const)(
    "%s: a drag creates it from the press to the release, selected, as one undo step, back on the crosshair",
    (tool) => {
      useTool(tool);
      r.drag([xOf(10), yOf(2001)], [xOf(30), yOf(2003.5)]);
      const d = only(r);
      expect(d).toMatchObject({ tool, symbol: "XAUUSD", createdTimeframe: "M15", locked: false, p1: at(10, 2001), p2: at(30, 2003.5) });
      expect(d.id).toMatch(/^draw_1000000_[0-9a-z]{4}$/);
      expect(d.timeframes).toHaveLength(9);
      expect(d.style).toEqual(defaultDrawingStyle(tool));
      const s = r.store.getState();
      expect([s.activeTool, s.selectedDrawingId, s.pastDrawings.length]).toEqual(["CROSSHAIR", d.id, 1]);
    },
  );

  it("a 3-pixel drag counts as a click; the second click 200 pixels away creates the line", () => {
    useTool("TRENDLINE");
    r.drag([xOf(10), yOf(2001)], [xOf(10) + 3, yOf(2001)]);
    expect(r.store.getState().drawings).toHaveLength(0);
    expect(r.gestures.draft?.awaitingSecondClick).toBe(true);
    r.move(xOf(30), yOf(2002));
    expect(r.gestures.draft?.p2).toEqual(at(30, 2002));
    r.down(xOf(30), yOf(2002));
    r.up(xOf(30), yOf(2002));
    expect(only(r)).toMatchObject({ p1: at(10, 2001), p2: at(30, 2002) });
  });

  it("a release where no chart point exists counts as a click", () => {
    const bars = testBars();
    const space = { ...testSpace(bars), coordinateToPrice: (y: number) => (y > 5000 ? null : 2000 + (400 - y) / 100) };
    r = gestureRig(space);
    useTool("RECTANGLE");
    r.down(xOf(10), yOf(2001));
    r.up(xOf(40), 6000);
    expect(r.store.getState().drawings).toHaveLength(0);
    expect(r.gestures.draft?.awaitingSecondClick).toBe(true);
  });

  it.each([
    ["HLINE", 2001.25],
    ["HRAY", 2002],
    ["VLINE", 2003],
    ["TEXT", 2004],
  ] as const)("%s is made by one press at the point", (tool, price) => {
    useTool(tool);
    r.down(xOf(12), yOf(price));
    expect(only(r)).toMatchObject({ tool, p1: at(12, price) });
    expect(only(r).p2).toBeUndefined();
    r.up(xOf(12), yOf(price));
    expect(r.store.getState().activeTool).toBe("CROSSHAIR");
  });

  it("a parallel channel: two points, then the width from the pointer's offset to the line; three clicks make one too", () => {
    useTool("PARALLEL_CHANNEL");
    r.drag([xOf(10), yOf(2000)], [xOf(20), yOf(2010)]);
    expect(r.gestures.draft?.awaitingWidth).toBe(true);
    // The line p1-p2 reads 2005 at bar 15; a pointer at 2003 sets the second line 2 below.
    r.move(xOf(15), yOf(2003));
    expect(r.gestures.draft?.p3).toEqual(at(10, 1998));
    r.click(xOf(15), yOf(2003));
    expect(only(r)).toMatchObject({ tool: "PARALLEL_CHANNEL", p1: at(10, 2000), p2: at(20, 2010), p3: at(10, 1998) });

    useTool("PARALLEL_CHANNEL");
    r.click(xOf(40), yOf(2000));
    r.click(xOf(50), yOf(2000));
    r.click(xOf(45), yOf(2001.5));
    expect(r.store.getState().drawings[1]).toMatchObject({ p1: at(40, 2000), p2: at(50, 2000), p3: at(40, 2001.5) });
  });

  it("a click with a long position makes reward to risk 2, 16 bars wide, the stop at max(50 points, 0.2 %)", () => {
    useTool("LONG_POSITION");
    r.click(xOf(10), yOf(2010));
    // 0.2 % of 2010 is 4.02, more than 50 points (0.50).
    expect(only(r)).toMatchObject({ tool: "LONG_POSITION", p1: at(10, 2010), p2: at(26, 2018.04), p3: at(26, 2005.98) });

    useTool("SHORT_POSITION");
    r.drag([xOf(50), yOf(2010)], [xOf(60), yOf(2006)]);
    // The pointer 4 away: target 4 on the profit side, stop half of it, ending at the pointer's bar.
    expect(r.store.getState().drawings[1]).toMatchObject({ p1: at(50, 2010), p2: at(60, 2006), p3: at(60, 2012) });
  });

  it("a small price's default distance is 50 points", () => {
    r = gestureRig({ ...testSpace(), digits: 5, pointSize: 0.00001, coordinateToPrice: (y) => 1.1 + (400 - y) / 100000, priceToCoordinate: (p) => 400 - (p - 1.1) * 100000 });
    useTool("SHORT_POSITION");
    r.click(xOf(10), 400);
    // 0.2 % of 1.1 is 0.0022, more than 50 points (0.0005): stop 0.0022 above, target 0.0044 below.
    expect(only(r)).toMatchObject({ p2: at(26, 1.0956), p3: at(26, 1.1022) });
  });

  it("a path: clicks add vertices; a quick second click in place, Enter or the 100th vertex finish it", () => {
    useTool("PATH");
    r.click(xOf(1), yOf(2000));
    r.click(xOf(5), yOf(2001), 100);
    r.click(xOf(5) + 2, yOf(2001), 100);
    expect(only(r).points).toEqual([at(1, 2000), at(5, 2001)]);

    useTool("PATH");
    for (let i = 0; i < 99; i++) r.click(xOf(i % 90), yOf(2000 + (i % 7)));
    expect(r.store.getState().drawings).toHaveLength(1);
    r.click(xOf(95), yOf(2003));
    expect(r.store.getState().drawings[1]?.points).toHaveLength(100);
    expect(r.store.getState().activeTool).toBe("CROSSHAIR");

    useTool("PATH");
    r.click(xOf(1), yOf(2000));
    r.click(xOf(2), yOf(2000));
    expect(r.gestures.key(key({ key: "Enter" }))).toBe("handled");
    expect(r.store.getState().drawings).toHaveLength(3);
  });

  it("a path draft: Backspace takes its last vertex, Escape keeps 3 vertices and drops 1, right-click likewise", () => {
    useTool("PATH");
    for (const i of [1, 2, 3, 4]) r.click(xOf(i), yOf(2000));
    r.gestures.key(key({ key: "Backspace" }));
    expect(r.gestures.draft?.points).toHaveLength(3);
    r.gestures.key(key({ key: "Escape" }));
    expect(only(r).points).toHaveLength(3);

    useTool("PATH");
    r.click(xOf(1), yOf(2000));
    r.gestures.key(key({ key: "Escape" }));
    expect(r.gestures.draft).toBeNull();
    expect(r.store.getState().drawings).toHaveLength(1);

    useTool("PATH");
    r.click(xOf(1), yOf(2000));
    expect(r.gestures.rightClick({ x: 0, y: 0, inPane: true })).toEqual({ taken: true, menuPrice: null });
    expect([r.gestures.draft, r.store.getState().activeTool]).toEqual([null, "CROSSHAIR"]);
    expect(r.store.getState().drawings).toHaveLength(1);
  });

  it("the pen keeps a trail of moves 1.5 pixels apart, thinned, and drops a stroke of one point", () => {
    useTool("PEN");
    r.down(xOf(10), yOf(2000));
    for (let i = 1; i <= 40; i++) r.move(xOf(10) + i * 2, yOf(2000) - (i <= 20 ? i * 2 : (40 - i) * 2));
    r.move(xOf(10) + 80.5, yOf(2000));
    r.up(xOf(10) + 80.5, yOf(2000));
    const pen = only(r);
    // A straight rise and fall: the ends and the peak survive, the points between do not.
    expect(pen.points).toEqual([at(10, 2000), at(14, 2000.4), at(18, 2000)]);

    useTool("PEN");
    r.down(xOf(50), yOf(2000));
    r.move(xOf(50) + 1, yOf(2000));
    r.up(xOf(50) + 1, yOf(2000));
    expect(r.store.getState().drawings).toHaveLength(1);
  });

  it("the pen keeps at most 300 points", () => {
    useTool("PEN");
    r.down(0, 0);
    for (let i = 1; i <= 800; i++) r.move(i * 2, i % 2 === 0 ? 0 : 40);
    r.up(1600, 0);
    expect(only(r).points?.length).toBeLessThanOrEqual(300);
  });

  it("choosing another tool or symbol drops the draft", () => {
    useTool("TRENDLINE");
    r.down(xOf(10), yOf(2000));
    useTool("RECTANGLE");
    r.gestures.reset();
    expect(r.gestures.draft).toBeNull();
  });

  it("a draft is not painted while drawings are hidden", () => {
    useTool("TRENDLINE");
    r.down(xOf(10), yOf(2000));
    expect(r.gestures.paintedDrawings([])).toHaveLength(1);
    r.store.getState().toggleHideAllDrawings();
    expect(r.gestures.paintedDrawings([])).toHaveLength(0);
  });

  it("nothing starts outside the first pane or with another button", () => {
    useTool("HLINE");
    expect(r.down(xOf(10), yOf(2000), { inPane: false })).toBe(false);
    expect(r.down(xOf(10), yOf(2000), { button: 1 })).toBe(false);
    expect(r.store.getState().drawings).toHaveLength(0);
  });
});

describe("magnet", () => {
  beforeEach(() => r.store.getState().toggleMagnet());

  it("pulls an anchor to the nearest open, high, low or close within 18 pixels", () => {
    useTool("HLINE");
    // Bar 10: open 2010, high 2010.5, low 2009.5, close 2010.2. 2010.15 is nearest the close.
    r.down(xOf(10) + 3, yOf(2010.15));
    expect(only(r).p1).toEqual(at(10, 2010.2));
    useTool("HLINE");
    // 2011 is 50 pixels from the high: no pull.
    r.down(xOf(10), yOf(2011));
    expect(r.store.getState().drawings[1]?.p1).toEqual(at(10, 2011));
  });

  it("shows where it pulled and leaves the pen and measure alone", () => {
    useTool("TRENDLINE");
    r.move(xOf(10), yOf(2010.45));
    expect(r.gestures.magnetSnapPoint).toMatchObject(at(10, 2010.5));
    useTool("PEN");
    r.gestures.reset();
    r.down(xOf(10), yOf(2010.45));
    expect(r.gestures.draft?.p1).toEqual(at(10, 2010.45));
    expect(r.gestures.magnetSnapPoint).toBeNull();
  });

  it("pulls a dragged handle but not a moved body", () => {
    r.store.getState().addDrawing(testDrawing("t", { p1: at(10, 2005), p2: at(20, 2006) }));
    r.drag([xOf(20), yOf(2006)], [xOf(30), yOf(2030.15)]);
    expect(r.store.getState().drawings[0]?.p2).toEqual(at(30, 2030.2));
    r.clock.now += 1000;
    r.drag([xOf(15), yOf(2005 + (2030.2 - 2005) / 4)], [xOf(16), yOf(2005 + (2030.2 - 2005) / 4 + 0.07)]);
    expect(r.store.getState().drawings[0]).toMatchObject({ p1: at(11, 2005.07), p2: at(31, 2030.27) });
  });
});

describe("selecting and editing", () => {
  const rect = () => testDrawing("box", { tool: "RECTANGLE", p1: at(10, 2010), p2: at(30, 2000), style: defaultDrawingStyle("RECTANGLE") });
  beforeEach(() => {
    r.store.getState().addDrawing(rect());
    r.store.getState().selectDrawing(null);
  });

  it("a press on a drawing selects it and takes the press; a press on empty chart clears the selection", () => {
    expect(r.down(xOf(20), yOf(2005))).toBe(true);
    r.up(xOf(20), yOf(2005));
    expect(r.store.getState().selectedDrawingId).toBe("box");
    r.clock.now += 1000;
    expect(r.down(xOf(60), yOf(2005))).toBe(false);
    expect(r.store.getState().selectedDrawingId).toBeNull();
  });

  it.each([
    ["body", [20, 2005], [25, 2007], { p1: at(15, 2012), p2: at(35, 2002) }],
    ["edge_y2", [20, 2000], [26, 1998.5], { p1: at(10, 2010), p2: at(30, 1998.5) }],
    ["edge_x1", [10, 2005], [12, 2003], { p1: at(12, 2010), p2: at(30, 2000) }],
    ["corner_x1y2", [10, 2000], [12, 1999], { p1: at(12, 2010), p2: at(30, 1999) }],
    ["corner_x2y1", [30, 2010], [33, 2011], { p1: at(10, 2011), p2: at(33, 2000) }],
    ["p2", [30, 2000], [40, 2001], { p1: at(10, 2010), p2: at(40, 2001) }],
  ] as const)("dragging a rectangle's %s", (_part, [fi, fp], [ti, tp], expected) => {
    r.drag([xOf(fi), yOf(fp)], [xOf(ti), yOf(tp)]);
    expect(r.store.getState().drawings[0]).toMatchObject(expected);
    // The drag is one undo step.
    r.store.getState().undo();
    expect(r.store.getState().drawings[0]).toMatchObject({ p1: at(10, 2010), p2: at(30, 2000) });
  });

  it("a body move keeps its width in bars across a gap in time", () => {
    const bars = testBars();
    // A weekend: bars from 20 on come two days later.
    const gapped = bars.map((b, i) => (i >= 20 ? { ...b, time: b.time + 172_800 } : b));
    const timeOf = (i: number) => gapped[i]?.time ?? NaN;
    r = gestureRig(testSpace(gapped));
    r.store.getState().addDrawing(testDrawing("t", { p1: { time: timeOf(14), price: 2000 }, p2: { time: timeOf(18), price: 2004 } }));
    r.drag([xOf(16), yOf(2002)], [xOf(20), yOf(2002)]);
    const d = r.store.getState().drawings[0];
    expect([d?.p1.time, d?.p2?.time]).toEqual([timeOf(18), timeOf(22)]);
  });

  it("a locked drawing is selected but not moved; with everything locked nothing is selected and the chart pans", () => {
    r.store.getState().updateDrawing("box", { locked: true });
    r.drag([xOf(20), yOf(2005)], [xOf(25), yOf(2007)]);
    expect(r.store.getState().drawings[0]).toMatchObject({ p1: at(10, 2010), p2: at(30, 2000) });
    expect(r.store.getState().selectedDrawingId).toBe("box");
    r.move(xOf(20), yOf(2005));
    expect(r.gestures.cursor()).toBe("not-allowed");

    r.store.getState().toggleLockAllDrawings();
    expect(r.down(xOf(20), yOf(2005))).toBe(false);
    expect(r.store.getState().selectedDrawingId).toBeNull();
  });

  it("hidden drawings are never hit", () => {
    r.store.getState().toggleHideAllDrawings();
    expect(r.down(xOf(20), yOf(2005))).toBe(false);
    expect(r.store.getState().selectedDrawingId).toBeNull();
  });

  it("a second press within 400 ms and 6 pixels opens the settings and starts no drag", () => {
    r.down(xOf(20), yOf(2005));
    r.up(xOf(20), yOf(2005));
    r.clock.now += 200;
    r.down(xOf(20) + 2, yOf(2005));
    expect(r.store.getState().drawingSettingsId).toBe("box");
    expect(r.gestures.drag).toBeNull();
  });

  it("a press and release in place writes nothing", () => {
    r.click(xOf(20), yOf(2005));
    expect(r.store.getState().pastDrawings).toHaveLength(1);
  });

  it.each([
    [[20, 2000], "ns-resize"],
    [[10, 2005], "ew-resize"],
    [[20, 2005], "grab"],
    [[10, 2010], "pointer"],
    [[60, 2005], null],
  ] as const)("hovering at %j shows the cursor %s", ([i, p], cursor) => {
    r.move(xOf(i), yOf(p));
    expect(r.gestures.cursor()).toBe(cursor);
  });

  it("the dragged drawing is painted at its preview", () => {
    r.down(xOf(20), yOf(2005));
    r.move(xOf(22), yOf(2005));
    const painted = r.gestures.paintedDrawings(r.store.getState().drawings);
    expect(painted[0]).toMatchObject({ p1: at(12, 2010) });
    expect(r.store.getState().drawings[0]).toMatchObject({ p1: at(10, 2010) });
    expect(r.gestures.cursor()).toBe("grabbing");
  });

  it.each([
    ["pos_entry", [12, 2010], [12, 2011], { p1: at(10, 2011), p2: at(26, 2018.04), p3: at(26, 2005.98) }],
    ["pos_tp", [18, 2018.04], [18, 2020], { p1: at(10, 2010), p2: at(26, 2020), p3: at(26, 2005.98) }],
    ["pos_sl", [18, 2005.98], [18, 2004], { p1: at(10, 2010), p2: at(26, 2018.04), p3: at(26, 2004) }],
    ["pos_right", [26, 2012], [30, 2012], { p1: at(10, 2010), p2: at(30, 2018.04), p3: at(30, 2005.98) }],
  ] as const)("dragging a position's %s", (_part, [fi, fp], [ti, tp], expected) => {
    r.store.getState().removeDrawing("box");
    useTool("LONG_POSITION");
    r.click(xOf(10), yOf(2010));
    r.clock.now += 1000;
    r.drag([xOf(fi), yOf(fp)], [xOf(ti), yOf(tp)]);
    expect(only(r)).toMatchObject(expected);
  });

  it("a channel's p1 carries the second line along; its width handle sets the offset from the line", () => {
    r.store.getState().removeDrawing("box");
    r.store.getState().addDrawing(testDrawing("ch", { tool: "PARALLEL_CHANNEL", p1: at(10, 2000), p2: at(20, 2010), p3: at(10, 1998) }));
    r.drag([xOf(10), yOf(2000)], [xOf(12), yOf(2001)]);
    const ch = () => r.store.getState().drawings.find((d) => d.id === "ch");
    expect(ch()).toMatchObject({ p1: at(12, 2001), p3: at(12, 1999) });
    r.clock.now += 1000;
    // The second line's end at p2's time: 2010 - 2 = 2008; pull it to 2007 at bar 20.
    r.drag([xOf(20), yOf(2008)], [xOf(20), yOf(2007)]);
    expect(ch()?.p3).toEqual(at(12, 1998));
  });

  it("a path's vertex follows the pointer; its body moves every point", () => {
    r.store.getState().removeDrawing("box");
    const { p2: _p2, ...path0 } = testDrawing("path", { tool: "PATH", p1: at(10, 2000), points: [at(10, 2000), at(20, 2010), at(30, 2000)] });
    r.store.getState().addDrawing(path0);
    r.drag([xOf(20), yOf(2010)], [xOf(22), yOf(2012)]);
    const path = () => r.store.getState().drawings.find((d) => d.id === "path");
    expect(path()?.points).toEqual([at(10, 2000), at(22, 2012), at(30, 2000)]);
    r.clock.now += 1000;
    r.drag([xOf(26), yOf(2006)], [xOf(27), yOf(2005)]);
    expect(path()).toMatchObject({ p1: at(11, 1999), points: [at(11, 1999), at(23, 2011), at(31, 1999)] });
  });
});

describe("measure", () => {
  it("the measure tool spans a drag, stays after release, and a new drag replaces it", () => {
    useTool("MEASURE");
    r.drag([xOf(10), yOf(2000)], [xOf(20), yOf(2005)]);
    expect(r.gestures.measure).toEqual({ p1: at(10, 2000), p2: at(20, 2005), logical1: 10, logical2: 20, spanning: false });
    expect(r.store.getState().activeTool).toBe("MEASURE");
    r.drag([xOf(30), yOf(2000)], [xOf(31), yOf(2001)]);
    expect(r.gestures.measure?.p1).toEqual(at(30, 2000));
    expect(r.store.getState().drawings).toHaveLength(0);
  });

  it("Shift and a drag measures with the crosshair without the magnet; a press with another tool or Escape removes it", () => {
    r.store.getState().toggleMagnet();
    expect(r.down(xOf(10), yOf(2010.45), { shiftKey: true })).toBe(true);
    r.move(xOf(12), yOf(2011), { shiftKey: true });
    r.up(xOf(12), yOf(2011), { shiftKey: true });
    expect(r.gestures.measure).toMatchObject({ p1: at(10, 2010.45), p2: at(12, 2011) });
    r.gestures.key(key({ key: "Escape" }));
    expect(r.gestures.measure).toBeNull();

    r.drag([xOf(10), yOf(2000)], [xOf(12), yOf(2001)], { shiftKey: true });
    useTool("HLINE");
    r.down(xOf(40), yOf(2000));
    expect(r.gestures.measure).toBeNull();
  });
});

describe("keyboard and right-click", () => {
  it("Alt and a tool's key (by physical key) chooses it; a repeat is swallowed and keeps the tool", () => {
    expect(r.gestures.key(key({ code: "KeyT", key: "†", altKey: true }))).toBe("handled");
    expect(r.store.getState().activeTool).toBe("TRENDLINE");
    expect(r.gestures.key(key({ code: "KeyR", key: "®", altKey: true, repeat: true }))).toBe("handled");
    expect(r.store.getState().activeTool).toBe("TRENDLINE");
    expect(r.gestures.key(key({ code: "KeyT", key: "T", altKey: true, shiftKey: true }))).toBe("none");
  });

  it("Alt+A asks for an alert (not on a repeat nor during a replay); / opens the indicators", () => {
    expect(r.gestures.key(key({ code: "KeyA", key: "å", altKey: true }))).toBe("addAlert");
    expect(r.gestures.key(key({ code: "KeyA", key: "å", altKey: true, repeat: true }))).toBe("handled");
    expect(r.gestures.key(key({ code: "KeyA", key: "å", altKey: true }), true)).toBe("handled");
    expect(r.gestures.key(key({ code: "Slash", key: "/" }))).toBe("openIndicators");
  });

  it("undo and redo, Delete on the selection, and Escape in its order", () => {
    const s = () => r.store.getState();
    s().addDrawing(testDrawing("a"));
    r.gestures.key(key({ code: "KeyZ", key: "z", ctrlKey: true }));
    expect(s().drawings).toHaveLength(0);
    r.gestures.key(key({ code: "KeyZ", key: "Z", ctrlKey: true, shiftKey: true }));
    expect(s().drawings).toHaveLength(1);
    r.gestures.key(key({ code: "KeyZ", key: "z", metaKey: true }));
    r.gestures.key(key({ code: "KeyY", key: "y", ctrlKey: true }));
    expect(s().drawings).toHaveLength(1);

    s().selectDrawing("a");
    s().setActiveTool("TRENDLINE");
    s().selectDrawing("a");
    s().stageOrder({ symbol: "XAUUSD", side: "BUY", action: "LIMIT", entry: 2000, sl: 1990, tp: 2020, volume: 0.1 });
    r.gestures.key(key({ key: "Escape" }));
    expect(s().stagedOrder).toBeNull();
    r.gestures.key(key({ key: "Escape" }));
    expect(s().activeTool).toBe("CROSSHAIR");
    expect(s().selectedDrawingId).toBe("a");
    r.gestures.key(key({ key: "Escape" }));
    expect(s().selectedDrawingId).toBeNull();
    expect(r.gestures.key(key({ key: "Escape" }))).toBe("none");

    s().selectDrawing("a");
    r.gestures.key(key({ key: "Delete" }));
    expect(s().drawings).toHaveLength(0);
  });

  it("a right-click with the crosshair answers the price under the pointer for the quick menu", () => {
    expect(r.gestures.rightClick({ x: xOf(10), y: yOf(2003.456), inPane: true })).toEqual({ taken: true, menuPrice: 2003.46 });
    expect(r.gestures.rightClick({ x: xOf(10), y: yOf(2003), inPane: false }).taken).toBe(false);
  });

  it("a right-click with a tool discards its draft and returns to the crosshair", () => {
    useTool("RECTANGLE");
    r.down(xOf(10), yOf(2000));
    expect(r.gestures.rightClick({ x: xOf(12), y: yOf(2000), inPane: true })).toEqual({ taken: true, menuPrice: null });
    expect([r.gestures.draft, r.store.getState().activeTool, r.store.getState().drawings.length]).toEqual([null, "CROSSHAIR", 0]);
  });
});
