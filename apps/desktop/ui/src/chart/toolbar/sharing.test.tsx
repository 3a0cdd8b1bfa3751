import { describe, expect, it } from "vitest";
import { clickOn, mountEachTest } from "../../terminal/react/testRoot";
import { createTerminalStore, type TerminalStore } from "../../terminal/store";
import { SelectedDrawingBar } from "../editing/SelectedDrawingBar";
import { SHARED_DRAWING_LIMIT, type Drawing } from "../model/drawing";
import { testDrawing } from "../model/testing";
import { chartStore } from "../store";
import { MentorProfileContext } from "../view/useMentorDrawings";
import { DrawingToolbar } from "./DrawingToolbar";

const root = mountEachTest();
const hasProfile = () => true;
const noProfile = () => false;

function storeWith(list: Drawing[]): TerminalStore {
  const store = createTerminalStore(chartStore);
  store.setState({ drawings: list, activeSymbol: "XAUUSD" });
  return store;
}
const shareButton = () => root.host.querySelector<HTMLButtonElement>('button[title*="share" i]');
const sharedIds = (store: TerminalStore) => store.getState().drawings.filter((d) => d.shared === true).map((d) => d.id);

describe("sharing drawings with followers", () => {
  it("the toolbar shares all of the symbol's drawings, then stops sharing them, and is there only with a mentor profile", async () => {
    const store = storeWith([testDrawing("a"), testDrawing("b"), testDrawing("e", { symbol: "EURUSD" })]);
    await root.render(store, <MentorProfileContext.Provider value={noProfile}><DrawingToolbar /></MentorProfileContext.Provider>);
    expect(shareButton()).toBeNull();

    await root.render(store, <MentorProfileContext.Provider value={hasProfile}><DrawingToolbar /></MentorProfileContext.Provider>);
    expect(shareButton()?.title).toBe("Share all XAUUSD drawings with followers (0 of 2 shared)");
    await clickOn(shareButton());
    expect(sharedIds(store)).toEqual(["a", "b"]);
    expect(shareButton()?.title).toBe("All 2 XAUUSD drawings are shared with followers. Click to stop sharing them");
    expect(shareButton()?.style.color).not.toBe("");
    await clickOn(shareButton());
    expect(sharedIds(store)).toEqual([]);

    store.setState({ activeSymbol: "GBPUSD" });
    await root.render(store, <MentorProfileContext.Provider value={hasProfile}><DrawingToolbar /></MentorProfileContext.Provider>);
    expect([shareButton()?.title, shareButton()?.disabled]).toEqual(["No GBPUSD drawings to share", true]);
  });

  it("the toolbar says how many it could not share at the limit", async () => {
    const others = Array.from({ length: SHARED_DRAWING_LIMIT - 1 }, (_, i) => testDrawing(`s${i}`, { symbol: "EURUSD", shared: true }));
    const store = storeWith([...others, testDrawing("a"), testDrawing("b"), testDrawing("c")]);
    await root.render(store, <MentorProfileContext.Provider value={hasProfile}><DrawingToolbar /></MentorProfileContext.Provider>);
    await clickOn(shareButton());
    expect(shareButton()?.title).toBe("2 drawings were not shared: you share the most drawings allowed (1 of 3 on XAUUSD)");
  });

  it("the selected-drawing bar shares one drawing, and at the limit only stops sharing", async () => {
    const others = Array.from({ length: SHARED_DRAWING_LIMIT - 1 }, (_, i) => testDrawing(`s${i}`, { symbol: "EURUSD", shared: true }));
    const store = storeWith([...others, testDrawing("a"), testDrawing("b")]);
    store.getState().selectDrawing("a");
    await root.render(store, <MentorProfileContext.Provider value={hasProfile}><SelectedDrawingBar /></MentorProfileContext.Provider>);
    expect(shareButton()?.title).toBe("Share with followers");
    await clickOn(shareButton());
    expect(store.getState().drawings.find((d) => d.id === "a")?.shared).toBe(true);
    expect(store.getState().pastDrawings).toHaveLength(1);
    expect(shareButton()?.title).toBe("Shared with your followers. Click to stop sharing it");

    store.getState().selectDrawing("b");
    await root.render(store, <MentorProfileContext.Provider value={hasProfile}><SelectedDrawingBar /></MentorProfileContext.Provider>);
    expect([shareButton()?.title, shareButton()?.disabled]).toEqual(["You share 1000 drawings, the most allowed. Stop sharing one first", true]);

    await root.render(store, <MentorProfileContext.Provider value={noProfile}><SelectedDrawingBar /></MentorProfileContext.Provider>);
    expect(shareButton()).toBeNull();
  });
});
