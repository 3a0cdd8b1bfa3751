import { afterEach, describe, expect, it, vi } from "vitest";
import { NOT_READY_TEXT, NO_IMAGE_CLIPBOARD_TEXT, chartCaption, copySnapshot, frameMeasures, snapshotFileName, snapshotTimeText } from "./snapshot";

describe("chart snapshots", () => {
  const time = new Date(2025, 2, 5, 14, 7, 9);
  it.each([
    ["XAUUSD", "Varnello_XAUUSD_M15_2025-03-05_14-07-09.png"],
    ["EUR/USD#", "Varnello_EUR-USD_M15_2025-03-05_14-07-09.png"],
    ["#//", "Varnello_chart_M15_2025-03-05_14-07-09.png"],
  ])("names a snapshot of %s %s", (symbol, name) => {
    expect(snapshotFileName({ symbol, timeframe: "M15" }, time)).toBe(name);
  });

  it("stamps the header on the chart's clock", () => {
    expect(snapshotTimeText(time, false)).toMatch(/14:07/);
    expect(snapshotTimeText(time, false)).not.toMatch(/PM/i);
    expect(snapshotTimeText(time, true)).toMatch(/0?2:07\s?PM/i);
  });

  it("frames a picture on a display of ratio 2 with 132 more pixels than the chart", () => {
    const m = frameMeasures(2);
    expect([m.header, m.footer, m.header + m.footer]).toEqual([80, 52, 132]);
    expect(frameMeasures(0).header).toBe(40);
  });

  it("captions a replay on the simulator with both notes", () => {
    expect(chartCaption("XAUUSD", "M15", true, true)).toEqual({ symbol: "XAUUSD", timeframe: "M15", note: "Simulator · Replay" });
    expect(chartCaption("XAUUSD", "M15", false, false)).toEqual({ symbol: "XAUUSD", timeframe: "M15" });
  });
});

describe("copying a snapshot", () => {
  class Item {
    constructor(readonly items: Record<string, Promise<Blob>>) {}
  }
  const png = new Blob(["png"], { type: "image/png" });
  // The write is asked for before the picture is there, as an engine that allows it only inside
  // the user's event needs; `refuse` answers it as the program's web view does when it will not.
  function clipboard(refuse: boolean) {
    const written: Item[][] = [];
    vi.stubGlobal("ClipboardItem", Item);
    vi.stubGlobal("navigator", {
      clipboard: {
        write: (items: Item[]) => {
          written.push(items);
          return refuse ? Promise.reject(new DOMException("The request is not allowed by the user agent", "NotAllowedError")) : Promise.resolve();
        },
      },
    });
    return written;
  }
  afterEach(() => vi.unstubAllGlobals());

  it("asks for the write at once with the picture still to come", async () => {
    const written = clipboard(false);
    let ready: (b: Blob) => void = () => undefined;
    const image = new Promise<Blob>((ok) => (ready = ok));
    const copied = copySnapshot(image);
    expect(written).toHaveLength(1);
    ready(png);
    await copied;
    await expect(written[0]?.[0]?.items["image/png"]).resolves.toBe(png);
  });

  it.each([
    ["a refused write says to use Save", () => Promise.resolve(png), NO_IMAGE_CLIPBOARD_TEXT],
    ["a chart without a picture keeps its own text", () => Promise.reject(new Error(NOT_READY_TEXT)), NOT_READY_TEXT],
  ])("%s", async (_, image, text) => {
    clipboard(true);
    await expect(copySnapshot(image())).rejects.toThrow(text);
  });

  it("says to use Save where there is no image clipboard", async () => {
    vi.stubGlobal("navigator", {});
    await expect(copySnapshot(Promise.resolve(png))).rejects.toThrow(NO_IMAGE_CLIPBOARD_TEXT);
  });
});
