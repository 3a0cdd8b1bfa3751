// The chart on the simulated bridge, as a trader uses it: candles that follow the quotes, a
// stop dragged on the chart, indicators in panes of their own and a snapshot.
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { chartLineRows } from "./chartPixels.mjs";

/** Width and height of a PNG file, from its header. */
async function pngSize(path) {
  const bytes = await readFile(path);
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

export async function chartChecks({ context, baseUrl, check, assert, waitFor, watch, artifactsDir }) {
  const page = watch(await context.newPage(), "chart page");
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(baseUrl, { waitUntil: "load" });
  const stage = page.getByTestId("chart-stage");
  const container = page.getByTestId("chart-container");
  await stage.waitFor({ timeout: 10_000 });

  await check("the chart shows candles and follows the quotes live", async () => {
    // Bull candles in the up colour fill many short rows: count the rows that hold some.
    await waitFor(async () => (await chartLineRows(page, "#16a34a", { min: 0.002, max: 0.3, merge: false })).length > 20, "green candles on the chart", 10_000);
    await waitFor(async () => (await chartLineRows(page, "#dc2626", { min: 0.002, max: 0.3, merge: false })).length > 20, "red candles on the chart");
    // The bid line runs solid across the plot; steer the price up and watch it climb.
    const bidRow = async () => (await chartLineRows(page, "#94a3b8", { min: 0.85 }))[0];
    await waitFor(async () => (await bidRow()) !== undefined, "the bid line");
    const before = await bidRow();
    await page.evaluate(() => {
      window.__simRandom = 0.99;
    });
    try {
      await waitFor(async () => {
        const now = await bidRow();
        return now !== undefined && now < before - 3;
      }, "the bid line to rise with the quotes", 10_000);
    } finally {
      await page.evaluate(() => {
        window.__simRandom = null;
      });
    }
  });

  await check("dragging a position's stop on the chart modifies it at the new price", async () => {
    const row = page.getByTestId("position-84729104");
    await row.waitFor({ timeout: 10_000 });
    assert((await row.getByTestId("position-sl").innerText()) === "2635.00", "the position does not start with its stop at 2635.00");
    // The stop (dashed red) and the open price (solid green, the buy's colour) place the scale.
    // The view follows the candles only, and the quotes of the first check may have carried the
    // stop below it: zoom the price scale out, as a trader would, until both lines are in view.
    const axis = await page.evaluate(() => {
      const canvases = [...document.querySelectorAll('[data-testid="chart-container"] canvas')].map((el) => el.getBoundingClientRect());
      const plot = canvases.reduce((a, b) => (b.width > a.width ? b : a));
      const scale = canvases.find((r) => r.left >= plot.right - 1 && r.top < plot.bottom && r.bottom > plot.top);
      return { x: scale.left + scale.width / 2, y: plot.top + plot.height / 2 };
    });
    let stopRows = [];
    let openRows = [];
    const linesOnce = async () => {
      stopRows = await chartLineRows(page, "#ef4444", { min: 0.4, max: 0.85 });
      openRows = await chartLineRows(page, "#16a34a", { min: 0.85 });
      return stopRows.length === 1 && openRows.length === 1;
    };
    for (let zoom = 0; zoom < 4; zoom++) {
      const found = await waitFor(linesOnce, "the stop line and the open line, once each", 1_500).then(() => true, () => false);
      if (found) break;
      await page.mouse.move(axis.x, axis.y);
      await page.mouse.down();
      for (let i = 1; i <= 6; i++) await page.mouse.move(axis.x, axis.y + i * 10);
      await page.mouse.up();
    }
    assert(await linesOnce(), `stop rows ${stopRows}, open rows ${openRows}`);
    const [ySl] = stopRows;
    const [yOpen] = openRows;
    const pricePerPx = (2641.5 - 2635) / (yOpen - ySl);
    const box = await container.boundingBox();
    const x = box.x + 320;
    // Up by 40 px, or half the way to the open price on a zoomed-out scale (a stop still below it).
    const target = ySl - Math.min(40, Math.round((ySl - yOpen) / 2));
    await page.mouse.move(x, box.y + ySl);
    await page.mouse.down();
    for (let i = 1; i <= 8; i++) await page.mouse.move(x, box.y + ySl - ((ySl - target) * i) / 8);
    await page.mouse.up();
    const expected = 2635 + (target - ySl) * pricePerPx;
    await waitFor(async () => (await row.getByTestId("position-sl").innerText()) !== "2635.00", "the position's stop to change");
    const sl = Number(await row.getByTestId("position-sl").innerText());
    assert(Math.abs(sl - expected) <= Math.abs(pricePerPx) * 2, `the stop moved to ${sl}, the drop point reads ${expected.toFixed(2)}`);
    const tp = await row.getByTestId("position-tp").innerText();
    assert(tp === "2656.00", `the take profit changed to ${tp}`);
    // The line follows: the dashed red line now stands where the stop was dropped.
    await waitFor(async () => {
      const rows = await chartLineRows(page, "#ef4444", { min: 0.4, max: 0.85 });
      return rows.length === 1 && Math.abs(rows[0] - target) <= 3;
    }, "the stop line at its new height");
    // Hand the next checks a price scale that follows the candles again.
    await page.mouse.dblclick(axis.x, axis.y);
  });

  await check("two indicators added from the library stand in panes of their own", async () => {
    await page.getByRole("button", { name: "Indicators", exact: true }).click();
    const library = page.getByRole("dialog", { name: "Indicators" });
    await library.waitFor({ timeout: 2_000 });
    await library.getByLabel("Search indicators").fill("mom");
    const entries = library.locator(".vn-ind-library__entry");
    assert((await entries.count()) === 1, `"mom" matches ${await entries.count()} entries`);
    await entries.first().click();
    await library.getByText("RSI added · 1 of 5 on this chart").waitFor({ timeout: 2_000 });
    await entries.first().click();
    await library.getByText("RSI added · 2 of 5 on this chart").waitFor({ timeout: 2_000 });
    await library.getByRole("button", { name: "Done" }).click();
    await library.waitFor({ state: "detached", timeout: 2_000 });
    const legends = page.getByTestId("indicator-pane-legend");
    await waitFor(async () => (await legends.count()) === 2, "two pane legends");
    const tops = await legends.evaluateAll((els) => els.map((el) => el.getBoundingClientRect().top));
    const stageTop = (await stage.boundingBox()).y;
    assert(tops.every((t) => t > stageTop + 200) && Math.abs(tops[0] - tops[1]) >= 120, `the pane legends stand at ${tops}`);
    // Each RSI pane draws its line in the RSI colour, below the price pane.
    await waitFor(async () => (await chartLineRows(page, "#a78bfa", { min: 0.002, max: 0.5, merge: false })).filter((y) => y > tops[0] - stageTop - 10).length > 10, "the RSI lines");
    const values = await legends.locator(".vn-ind-value").allInnerTexts();
    assert(values.every((v) => /^\d+\.\d{2}$/.test(v)), `the RSI legends read ${values}`);
    await page.screenshot({ path: join(artifactsDir, "chart-indicators.png") });
  });

  await check("a snapshot is downloaded as a framed picture named after the chart", async () => {
    await page.getByTestId("snapshot-button").click();
    const download = page.waitForEvent("download", { timeout: 5_000 });
    await page.getByRole("menuitem", { name: "Download image" }).click();
    const file = await download;
    const name = file.suggestedFilename();
    assert(/^Varnello_XAUUSD_M15_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.png$/.test(name), `the picture is named "${name}"`);
    const path = join(artifactsDir, "chart-snapshot.png");
    await file.saveAs(path);
    const size = await pngSize(path);
    const box = await container.boundingBox();
    assert(Math.abs(size.width - box.width) <= 1 && Math.abs(size.height - box.height - 66) <= 1, `the picture is ${size.width}x${size.height}, the chart ${box.width}x${box.height}`);
    await page.getByTestId("snapshot-status").filter({ hasText: "Image downloaded" }).waitFor({ timeout: 2_000 });
  });

  await check("the + beside the price scale follows the pointer and opens the quick menu at its price", async () => {
    const box = await container.boundingBox();
    // The middle of the price pane: the indicator panes added above take the chart's lower part.
    const y = Math.round(await page.evaluate(() => {
      const pane = [...document.querySelectorAll('[data-testid="chart-container"] canvas')].find((el) => el.getBoundingClientRect().width > 400);
      const r = pane.getBoundingClientRect();
      return r.top + r.height / 2;
    }));
    await page.mouse.move(box.x + 420, y);
    const plus = page.getByTestId("chart-plus");
    // An earlier check may have left the + showing at the pointer's last place: wait for it to move here.
    await waitFor(async () => {
      const at = (await plus.isVisible()) ? await plus.boundingBox() : null;
      return at !== null && Math.abs(at.y + 9 - y) <= 1;
    }, "the + at the pointer's height");
    const at = await plus.boundingBox();
    const plotRight = await page.evaluate(() => {
      const c = [...document.querySelectorAll('[data-testid="chart-container"] canvas')].find((el) => el.getBoundingClientRect().width > 400);
      return c.getBoundingClientRect().right;
    });
    assert(Math.abs(at.y + 9 - y) <= 1 && Math.abs(at.x - (plotRight - 22)) <= 1, `the + stands at ${at.x},${at.y}; the pointer at ${y}, the plot ends at ${plotRight}`);
    await page.mouse.move(at.x + 9, at.y + 9, { steps: 4 });
    await plus.click();
    const menu = page.getByTestId("chart-quick-menu");
    await menu.waitFor({ timeout: 2_000 });
    const menuBox = await menu.boundingBox();
    assert(Math.abs(menuBox.x - at.x) <= 1 && Math.abs(menuBox.y - (at.y + 18 + 4)) <= 1, `the menu opens at ${menuBox.x},${menuBox.y}, below the + at ${at.x},${at.y}`);
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached", timeout: 2_000 });
  });

  await check("the light preset from the chart settings repaints the chart, and Reset brings the defaults back", async () => {
    await page.getByRole("button", { name: "Chart settings" }).click();
    const popover = page.getByRole("dialog", { name: "Chart Settings" });
    await popover.waitFor({ timeout: 2_000 });
    await popover.getByRole("button", { name: "Light", exact: true }).click();
    // A light background fills most rows of the plot.
    await waitFor(async () => (await chartLineRows(page, "#ffffff", { min: 0.5, merge: false })).length > 200, "the light background");
    assert(JSON.parse(await page.evaluate(() => localStorage.getItem("varnello:chart-settings:v1"))).appearance.preset === "light", "the preset was not stored");
    await popover.getByRole("button", { name: "Reset" }).click();
    await waitFor(async () => (await chartLineRows(page, "#0b0f17", { min: 0.5, merge: false })).length > 200, "the dark background again");
    // Escape alone closes it, as it does every dialog.
    await page.keyboard.press("Escape");
    await popover.waitFor({ state: "detached", timeout: 2_000 });
  });

  await check("removing the indicators removes their panes", async () => {
    for (let i = 0; i < 2; i++) await page.getByRole("button", { name: "Remove RSI 14" }).first().click();
    await page.getByTestId("indicator-pane-legend").first().waitFor({ state: "detached", timeout: 2_000 });
    await page.screenshot({ path: join(artifactsDir, "chart.png") });
  });
  await check("in New York time the axis's day marks stand on the session breaks", async () => {
    const ny = watch(await context.newPage(), "chart in New York time");
    await ny.setViewportSize({ width: 1440, height: 900 });
    // Where the chart writes its axis labels and draws its dashed vertical lines, in window pixels.
    await ny.addInitScript(() => {
      const proto = CanvasRenderingContext2D.prototype;
      const toPage = (ctx, x, y) => {
        const p = ctx.getTransform().transformPoint(new DOMPoint(x, y));
        const r = ctx.canvas.getBoundingClientRect();
        return { x: r.left + (p.x * r.width) / ctx.canvas.width, y: r.top + (p.y * r.height) / ctx.canvas.height, h: r.height };
      };
      window.__axisLabels = new Map();
      window.__breakLines = new Map();
      const fillText = proto.fillText;
      proto.fillText = function (text, x, y, ...rest) {
        const at = toPage(this, x, y);
        if (/^[A-Z][a-z]{2} \d{1,2}$/.test(String(text))) window.__axisLabels.set(String(text), at.x);
        return fillText.call(this, text, x, y, ...rest);
      };
      const moveTo = proto.moveTo;
      proto.moveTo = function (x, y) {
        this.__from = { x, y };
        return moveTo.call(this, x, y);
      };
      const lineTo = proto.lineTo;
      proto.lineTo = function (x, y) {
        const from = this.__from;
        if (from !== undefined && from.x === x && from.y === 0 && this.getLineDash().join() === "4,4") window.__breakLines.set(Math.round(toPage(this, x, 0).x), true);
        return lineTo.call(this, x, y);
      };
    });
    await ny.goto(baseUrl, { waitUntil: "load" });
    await ny.getByTestId("chart-stage").waitFor({ timeout: 10_000 });
    // The time-zone picker: searched by city, then by offset, and chosen with a click.
    await ny.locator(".vn-chart-header button.vn-tz-select").first().click();
    const search = ny.getByPlaceholder("Search city or UTC offset");
    await search.fill("kathmandu");
    const found = await ny.locator(".vn-sel-menu [role=option]").allTextContents();
    assert(found.length > 0 && found.every((t) => t.startsWith("Kathmandu")), `"kathmandu" finds ${JSON.stringify(found)}`);
    await search.fill("utc+5:45");
    const byOffset = await ny.locator(".vn-sel-menu [role=option]").allTextContents();
    assert(byOffset.some((t) => t.startsWith("Kathmandu")) && byOffset.every((t) => t.endsWith("(UTC+5:45)")), `"utc+5:45" finds ${JSON.stringify(byOffset.slice(0, 8))}`);
    await search.fill("new york");
    await ny.locator(".vn-sel-menu [role=option][data-value='America/New_York']").first().click();
    await ny.locator(".vn-sel-menu").waitFor({ state: "detached", timeout: 2_000 });
    const picked = await ny.locator(".vn-chart-header button.vn-tz-select").first().textContent();
    assert(picked.startsWith("New York"), `the picker shows ${picked}`);
    await ny.getByRole("button", { name: "Chart settings" }).click();
    await ny.getByRole("dialog", { name: "Chart Settings" }).getByLabel("Show Session Breaks (Daily 00:00)").check();
    await ny.getByRole("button", { name: "Chart settings" }).click();
    await ny.evaluate(() => {
      window.__axisLabels.clear();
      window.__breakLines.clear();
    });
    const box = await ny.getByTestId("chart-container").boundingBox();
    let seen = "";
    await waitFor(async () => {
      const { labels, lines } = await ny.evaluate(() => ({ labels: [...window.__axisLabels], lines: [...window.__breakLines.keys()] }));
      // Labels by the edges move inwards to stay whole; the rest stand on their mark.
      const inner = labels.filter(([, x]) => x > box.x + 40 && x < box.x + box.width - 120);
      const off = inner.filter(([, x]) => !lines.some((l) => Math.abs(l - x) <= 2));
      seen = `labels ${JSON.stringify(inner)}, breaks ${JSON.stringify(lines.sort((a, b) => a - b))}`;
      return inner.length > 0 && lines.length > 0 && off.length === 0;
    }, "day marks on the session-break lines", 10_000).catch((e) => {
      throw new Error(`${e.message}: ${seen}`);
    });
    await ny.screenshot({ path: join(artifactsDir, "chart-axis-new-york.png") });
    await ny.close();
  });
  await page.close();
}
