// Drawing on the chart as a trader does, on the simulated bridge: a trend line, a Fibonacci
// retracement and a text from the toolbar and the shortcuts, a style edited in the settings
// dialog, a drawing copied from one chart window and pasted into another, a symbol picked
// from the broker's list and found again among the recent ones, and the quick menu's actions.
import { join } from "node:path";
import { chartLineRows } from "./chartPixels.mjs";

const DRAWINGS_KEY = "varnello:drawings:v2";

/** The drawings this browser's windows wrote to local storage (written 400 ms after a change). */
function storedDrawings(page) {
  return page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "[]"), DRAWINGS_KEY);
}

export async function chartDrawingChecks({ context, baseUrl, check, assert, waitFor, watch, artifactsDir }) {
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(baseUrl).origin });
  const page = watch(await context.newPage(), "drawing chart window");
  await page.setViewportSize({ width: 1400, height: 860 });
  await page.goto(`${baseUrl}#chart=XAUUSD&tf=M15&id=chart-d1`, { waitUntil: "load" });
  await page.evaluate((key) => localStorage.removeItem(key), DRAWINGS_KEY);
  const container = page.getByTestId("chart-container");
  await container.waitFor({ timeout: 10_000 });
  // Candles painted: the chart maps pointer positions to bars and prices from here on.
  const candles = (p) => waitFor(async () => (await chartLineRows(p, "#16a34a", { min: 0.002, max: 0.3, merge: false })).length > 20, "candles on the chart", 10_000);
  await candles(page);
  const box = await container.boundingBox();
  const at = (fx, fy) => [box.x + box.width * fx, box.y + box.height * fy];
  const toolbar = page.getByRole("complementary", { name: "Chart drawing tools" });
  const bar = page.getByRole("toolbar", { name: "Selected drawing controls" });
  const newest = async (tool) => (await storedDrawings(page)).filter((d) => d.tool === tool).at(-1);
  // The position's lines (open price, stop, target) sit where the day's simulated prices put them,
  // and a click on one of them is theirs: of `points`, the one farthest from those lines.
  const awayFromTradingLines = async (points) => {
    // A position's line, its stop and its target (both dashed, so they cover less of their row).
    const rows = [
      ...(await chartLineRows(page, "#16a34a", { min: 0.4 })),
      ...(await chartLineRows(page, "#ef4444", { min: 0.2 })),
      ...(await chartLineRows(page, "#22c55e", { min: 0.2 })),
    ].map((row) => box.y + row);
    const clearance = ([, y]) => Math.min(Infinity, ...rows.map((row) => Math.abs(row - y)));
    return points.reduce((best, point) => (clearance(point) > clearance(best) ? point : best));
  };
  const drag = async ([x1, y1], [x2, y2]) => {
    await page.mouse.move(x1, y1);
    await page.mouse.down();
    for (let i = 1; i <= 6; i++) await page.mouse.move(x1 + ((x2 - x1) * i) / 6, y1 + ((y2 - y1) * i) / 6);
    await page.mouse.up();
  };

  await check("a trend line drawn with a drag from the toolbar is stored, selected and leaves the tool", async () => {
    await toolbar.getByRole("button", { name: /^Trendline \(BOS\/CHoCH\) · Alt\+T$/ }).click();
    await drag(at(0.3, 0.35), at(0.55, 0.5));
    await waitFor(async () => (await newest("TRENDLINE")) !== undefined, "the trend line in storage");
    const line = await newest("TRENDLINE");
    assert(line.symbol === "XAUUSD" && line.createdTimeframe === "M15" && line.timeframes.length === 9, `stored ${JSON.stringify(line)}`);
    assert(line.p1.time < line.p2.time && line.p1.price > line.p2.price, `anchors ${JSON.stringify([line.p1, line.p2])}`);
    await bar.waitFor({ timeout: 2_000 });
    assert((await toolbar.getByRole("button", { name: /^Crosshair/ }).getAttribute("aria-pressed")) === "true", "the tool did not return to the crosshair");
  });

  await check("Alt+F and a drag draw a Fibonacci retracement", async () => {
    await page.mouse.move(...at(0.6, 0.6));
    await page.keyboard.press("Alt+KeyF");
    assert((await toolbar.getByRole("button", { name: /^Fibonacci Retracement/ }).getAttribute("aria-pressed")) === "true", "Alt+F did not choose the Fibonacci tool");
    await drag(at(0.6, 0.3), at(0.75, 0.6));
    await waitFor(async () => (await newest("FIBONACCI")) !== undefined, "the retracement in storage");
    const fib = await newest("FIBONACCI");
    assert(fib.style.fibLevels.length === 12 && fib.p1.price > fib.p2.price, `stored ${JSON.stringify(fib.p1)} ${JSON.stringify(fib.p2)}`);
  });

  await check("a text placed with one click gets its text from the selected-drawing bar", async () => {
    await toolbar.getByRole("button", { name: /^Text Callout/ }).click();
    await page.mouse.click(...at(0.2, 0.25));
    const field = bar.getByRole("textbox", { name: "Drawing text" });
    await field.waitFor({ timeout: 2_000 });
    assert((await field.getAttribute("placeholder")) === "Annotation...", "the text field's placeholder");
    await field.fill("Asia range break");
    await waitFor(async () => (await newest("TEXT"))?.style.label === "Asia range break", "the text's label in storage");
    await page.screenshot({ path: join(artifactsDir, "chart-drawings.png") });
  });

  await check("the settings dialog edits the trend line's colour live; Ok is one undo step, Cancel restores", async () => {
    const line = await newest("TRENDLINE");
    // A point of the trend line as it was drawn.
    const [[x1, y1], [x2, y2]] = [at(0.3, 0.35), at(0.55, 0.5)];
    const mid = await awayFromTradingLines([0.3, 0.4, 0.5, 0.6, 0.7].map((t) => [x1 + (x2 - x1) * t, y1 + (y2 - y1) * t]));
    await page.mouse.click(...at(0.9, 0.9));
    await page.mouse.dblclick(...mid);
    const dialog = page.getByRole("dialog", { name: "Trend line settings" });
    await dialog.waitFor({ timeout: 2_000 });
    await dialog.getByLabel("Line colour").fill("#ff0000");
    await dialog.getByLabel("Line width").selectOption("4");
    await waitFor(async () => (await newest("TRENDLINE")).style.color === "#ff0000", "the colour written live");
    await dialog.getByRole("button", { name: "Ok" }).click();
    await dialog.waitFor({ state: "detached", timeout: 2_000 });
    await waitFor(async () => (await newest("TRENDLINE")).style.lineWidth === 4, "the width kept after Ok");
    await page.keyboard.press("Control+KeyZ");
    await waitFor(async () => {
      const back = await newest("TRENDLINE");
      return back.style.color === line.style.color && back.style.lineWidth === line.style.lineWidth;
    }, "one undo to bring back the old colour and width");

    await page.mouse.dblclick(...mid);
    await dialog.waitFor({ timeout: 2_000 });
    await dialog.getByLabel("Line colour").fill("#00ff00");
    await waitFor(async () => (await newest("TRENDLINE")).style.color === "#00ff00", "the colour written live");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await waitFor(async () => (await newest("TRENDLINE")).style.color === line.style.color, "Cancel to put the old colour back");
  });

  await check("the settings dialog's tab row stays where it is while its tabs change", async () => {
    const [[x1, y1], [x2, y2]] = [at(0.3, 0.35), at(0.55, 0.5)];
    const mid = await awayFromTradingLines([0.3, 0.4, 0.5, 0.6, 0.7].map((t) => [x1 + (x2 - x1) * t, y1 + (y2 - y1) * t]));
    await page.mouse.dblclick(...mid);
    const dialog = page.getByRole("dialog", { name: "Trend line settings" });
    await dialog.waitFor({ timeout: 2_000 });
    const row = dialog.getByRole("tablist");
    const first = await row.boundingBox();
    const tabs = await dialog.getByRole("tab").all();
    const heights = new Set();
    for (const tab of [...tabs.slice(1), tabs[0]]) {
      await tab.click();
      await waitFor(async () => (await tab.getAttribute("aria-selected")) === "true", "the tab chosen");
      heights.add((await dialog.boundingBox()).height);
      const now = await row.boundingBox();
      assert(now.x === first.x && now.y === first.y, `on ${await tab.innerText()} the tab row moved from ${first.x},${first.y} to ${now.x},${now.y}`);
    }
    assert(heights.size > 1, "every tab was as high as the others: the check saw no change of height");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached", timeout: 2_000 });
  });

  await check("a drawing copied in one chart window is pasted into another", async () => {
    const other = watch(await context.newPage(), "second chart window");
    await other.setViewportSize({ width: 1400, height: 860 });
    await other.goto(`${baseUrl}#chart=XAUUSD&tf=M15&id=chart-d2`, { waitUntil: "load" });
    const otherContainer = other.getByTestId("chart-container");
    await otherContainer.waitFor({ timeout: 10_000 });
    await candles(other);
    await page.bringToFront();
    const fib = await newest("FIBONACCI");
    await page.mouse.click(...at(0.9, 0.9));
    // A point on one of the retracement's levels as it was drawn (level 0 at its second point).
    const [[fx1, fy1], [fx2, fy2]] = [at(0.6, 0.3), at(0.75, 0.6)];
    const levels = [0, 0.5, 0.618, 0.705, 0.786, 1].map((level) => [(fx1 + fx2) / 2, fy2 + (fy1 - fy2) * level]);
    await page.mouse.click(...(await awayFromTradingLines(levels)));
    await bar.waitFor({ timeout: 2_000 });
    await page.keyboard.press("Control+KeyC");
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert(copied.includes('"format":"varnello/drawing"') && copied.includes(fib.id), `the clipboard holds ${copied.slice(0, 80)}`);
    await other.bringToFront();
    const obox = await otherContainer.boundingBox();
    await other.mouse.move(obox.x + obox.width * 0.4, obox.y + obox.height * 0.4);
    await other.keyboard.press("Control+KeyV");
    await waitFor(async () => (await storedDrawings(other)).filter((d) => d.tool === "FIBONACCI").length === 2, "the pasted copy in storage");
    const [original, pasted] = (await storedDrawings(other)).filter((d) => d.tool === "FIBONACCI");
    assert(pasted.id !== original.id && pasted.symbol === "XAUUSD", `pasted ${pasted.id} from ${original.id}`);
    assert(pasted.p1.time !== original.p1.time || pasted.p1.price !== original.p1.price, "the copy was not moved to the pointer");
    await other.getByRole("toolbar", { name: "Selected drawing controls" }).waitFor({ timeout: 2_000 });
    await other.close();
  });

  await check("a symbol picked from the broker's list opens and then shows among the recent symbols", async () => {
    await page.bringToFront();
    const trigger = page.getByRole("button", { name: "Symbol XAUUSD. Change symbol" });
    await trigger.click();
    const popover = page.getByRole("dialog", { name: "Symbol search" });
    const search = popover.getByRole("combobox");
    await waitFor(async () => (await popover.getByRole("status").innerText()).endsWith("instruments"), "the catalogue from the simulated bridge");
    await search.fill("eur");
    const row = popover.getByRole("listbox", { name: "Instruments" }).getByRole("option").first();
    assert((await row.innerText()).startsWith("EURUSD"), `the first match reads ${await row.innerText()}`);
    await row.click();
    await page.getByRole("button", { name: "Symbol EURUSD. Change symbol" }).waitFor({ timeout: 2_000 });
    assert((await page.title()).includes("EURUSD"), `the window title ${await page.title()}`);
    // Back to gold by typing it and Enter on the highlighted first row.
    await page.getByRole("button", { name: "Symbol EURUSD. Change symbol" }).click();
    await search.fill("xauusd");
    await search.press("Enter");
    await page.getByRole("button", { name: "Symbol XAUUSD. Change symbol" }).click();
    const recent = popover.getByRole("group", { name: "Recent symbols" });
    await recent.waitFor({ timeout: 2_000 });
    const names = await recent.getByRole("button").allInnerTexts();
    assert(names.join(",") === "XAUUSD,EURUSD", `recent symbols ${names}`);
    assert((await recent.getByRole("button", { name: "XAUUSD" }).getAttribute("aria-current")) === "true", "the active symbol is not marked current");
    await recent.getByRole("button", { name: "EURUSD" }).click();
    await page.getByRole("button", { name: "Symbol EURUSD. Change symbol" }).waitFor({ timeout: 2_000 });
    await page.getByRole("button", { name: "Symbol EURUSD. Change symbol" }).click();
    await search.fill("xauusd");
    await search.press("Enter");
    await page.getByRole("button", { name: "Symbol XAUUSD. Change symbol" }).waitFor({ timeout: 2_000 });
  });

  await check("the quick menu draws a horizontal line, copies the price and stages an order at the price", async () => {
    await candles(page);
    const menu = page.getByTestId("chart-quick-menu");
    const open = async (fy) => {
      await page.mouse.click(...at(0.3, fy), { button: "right" });
      await menu.waitFor({ timeout: 2_000 });
      return (await menu.getAttribute("aria-label")).replace("Chart actions at ", "");
    };
    const price = await open(0.8);
    const items = await menu.getByRole("menuitem").allInnerTexts();
    assert(items[0].startsWith(`Add alert on XAUUSD at ${price}`), `first item ${items[0]}`);
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached", timeout: 2_000 });

    const lines = (await storedDrawings(page)).filter((d) => d.tool === "HLINE").length;
    const linePrice = await open(0.8);
    await menu.getByRole("menuitem", { name: `Draw horizontal line at ${linePrice}` }).click();
    await waitFor(async () => (await storedDrawings(page)).filter((d) => d.tool === "HLINE").length === lines + 1, "the horizontal line in storage");
    assert((await newest("HLINE")).p1.price === Number(linePrice), "the line's price");

    const copyPrice = await open(0.8);
    await menu.getByRole("menuitem", { name: `Copy price ${copyPrice}` }).click();
    await waitFor(async () => (await page.evaluate(() => navigator.clipboard.readText())) === copyPrice, "the price on the clipboard");

    // Below the quote: a buy limit first, then a sell stop; above it a sell limit, then a buy
    // stop. The quotes wander: the menu opens 40 px below the bid line, or 40 px above the ask
    // line when the bid is near the pane's foot. The account of the simulated bridge is locked
    // when the main window's checks ran first: the items then say why.
    const [bidRow] = await chartLineRows(page, "#94a3b8", { min: 0.85 });
    const [askRow] = await chartLineRows(page, "#ef4444", { min: 0.85 });
    assert(bidRow !== undefined && askRow !== undefined, `the bid and ask lines at ${bidRow} and ${askRow}`);
    const below = bidRow + 40 < box.height * 0.75;
    const orderPrice = await open(below ? (bidRow + 40) / box.height : (askRow - 40) / box.height);
    const [first, second] = below ? ["Buy limit", "Sell stop"] : ["Sell limit", "Buy stop"];
    const orders = (await menu.getByRole("menuitem").allInnerTexts()).filter((t) => t.includes(" @ "));
    assert(orders.join("|") === `${first} XAUUSD @ ${orderPrice}|${second} XAUUSD @ ${orderPrice}`, `order items ${orders}`);
    const buy = menu.getByRole("menuitem", { name: `${first} XAUUSD @ ${orderPrice}` });
    if (await page.getByTestId("lock-banner").isVisible()) {
      assert((await buy.isDisabled()) && (await buy.getAttribute("title")) === "Trading is locked by Risk Guard", "a locked account's order item");
      await page.keyboard.press("Escape");
    } else {
      await buy.click();
      const staged = page.getByTestId("order-ticket").getByTestId("ticket-staged");
      await staged.filter({ hasText: first.toUpperCase() }).waitFor({ timeout: 5_000 });
      await page.keyboard.press("Escape");
    }
    await page.screenshot({ path: join(artifactsDir, "chart-quick-menu.png") });
  });

  await page.close();
}
