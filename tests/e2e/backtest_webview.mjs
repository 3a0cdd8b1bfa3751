// A backtest in WebKitGTK, the engine of the program's web view, with the real mouse of
// WebKitWebDriver (MiniBrowser under the display that with_display.sh gives it): the top bar's
// Backtest switch, a candle picked on the main chart, one bar stepped, and a buy in the order
// ticket that lands in the backtest account and never at the simulated bridge, its closed trade
// rated in the backtest journal and counted by the analytics. The interface runs on its simulated
// bridge. Arguments: the built interface folder and the artefacts folder.
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { checks, root, servePage, startWebDriver, until, upCandlePixels } from "../../bench/ui/chart/harness.mjs";

const dist = resolve(process.argv[2] ?? join(root, "apps/desktop/ui/dist"));
const artifacts = process.argv[3] ?? "test-artifacts/e2e-backtest";
mkdirSync(artifacts, { recursive: true });
const { check, fail, finish } = checks("backtest in WebKitGTK");

const { base, server } = await servePage(dist);
const driver = await startWebDriver();
try {
  const id = await driver.open(base);
  const run = (script) => driver.run(id, script);
  const shot = async (name) => writeFileSync(join(artifacts, name), await driver.screenshot(id));
  const text = (css) => run(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null`);
  const buttonCss = (label) => `button[aria-pressed][title^=${JSON.stringify(label)}]`;
  // Clicks once the element is there: a screen can still be coming after the last condition.
  const click = async (css) => {
    await until(() => run(`return document.querySelector(${JSON.stringify(css)}) !== null`), css);
    await driver.click(id, css);
  };

  // A fresh start without the set-up dialog, the one-click ticket, and no session kept before.
  await run(`localStorage.clear();
    localStorage.setItem('varnello:mt5-setup-done', '1');
    localStorage.setItem('varnello:ticket-mode', 'ONE_CLICK');
    return true;`);
  await driver.wd("POST", `/session/${id}/url`, { url: `${base}?fresh=1` });
  await until(async () => (await run(upCandlePixels('[data-testid="chart-container"] canvas'))) > 500, "candles on the chart", 30_000);

  await click(buttonCss("Replay history"));
  await until(() => run(`return document.querySelector('[data-testid="replay-picker"]') !== null`), "the candle picker");
  await shot("backtest-1-picking.png");

  // A candle two thirds across the chart: the replay starts there, with history behind it.
  const box = await run(`const r = document.querySelector('[data-testid="chart-container"]').getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height };`);
  const at = [box.x + box.w * 0.66, box.y + box.h * 0.5];
  await driver.mouse(id, [at]);
  const forward = "[role=toolbar][aria-label='Chart replay'] button:nth-of-type(2)";
  await until(() => run(`const b = document.querySelector(${JSON.stringify(forward)}); return b !== null && !b.disabled;`), "the replay ready to step", 30_000);
  const pressed = await run(`return document.querySelector('[role=group][aria-label="Trading mode"] button[aria-pressed="true"]')?.textContent ?? ""`);
  check(pressed === "Backtest", `the top bar's switch shows Backtest pressed (${pressed})`);
  const before = await text('[data-testid="replay-cursor"]');
  await shot("backtest-2-ready.png");

  await click(forward);
  const after = await until(async () => {
    const t = await text('[data-testid="replay-cursor"]');
    return t !== null && t !== before ? t : null;
  }, "the cursor to move one bar");
  check(after !== before, `one bar forward moves the replay's time (${before} → ${after})`);

  // The ticket prices from the backtest account; a buy opens a backtest position.
  const buy = await until(async () => {
    const t = await text('[data-testid="ticket-buy"]');
    return t !== null && /\d/.test(t) ? t : null;
  }, "a backtest price on Buy");
  // Backtest mode opens on its sessions tab; the trader turns to the open positions.
  const firstTab = await run(`return document.querySelector('[role=tab][aria-selected="true"]')?.textContent ?? null`);
  check(firstTab?.startsWith("Backtest Sessions") === true, `backtest mode opens on the sessions tab (${firstTab})`);
  await click('[data-testid="tab-POSITIONS"]');
  await click('[data-testid="ticket-buy"]');
  await until(() => run(`return document.querySelector('[aria-label="Open backtest positions"] tr[data-testid^="position-"]') !== null`), "the backtest position in the list");
  const row = await text('[aria-label="Open backtest positions"] tr[data-testid^="position-"]');
  const backtestRow = await run(`return document.querySelector('[aria-label="Open backtest positions"] tr[data-testid^="position-"]').getAttribute("data-testid")`);
  check(row !== null && row.includes("BUY"), `the buy is listed as an open backtest position (${row}), priced ${buy}`);
  const error = await text('[data-testid="ticket-error"]');
  check(error === null, `the ticket shows no error (${error})`);
  const bar = await run(`return {
    backtest: document.querySelector("header.topbar").classList.contains("vn-topbar--backtest"),
    balance: document.querySelector('[data-testid="backtest-balance"]')?.textContent ?? null,
    liveFigure: document.querySelector('[data-testid="balance"]') !== null,
    live: document.querySelector('[data-testid="live-while-backtesting"]')?.textContent ?? null,
  }`);
  check(
    bar.backtest && /^\$10,?000\.00$/.test(bar.balance ?? "") && !bar.liveFigure && /^Live: \d+ open positions?$/.test(bar.live ?? ""),
    `the top bar shows the backtest account and the live one in a badge (${JSON.stringify(bar)})`,
  );
  await shot("backtest-3-position.png");

  // Closed from the list, the trade goes to the chart as markers (looked at in the picture).
  await click(`button[aria-label="Close #${backtestRow.slice("position-".length)}"]`);
  await until(() => run(`return document.body.textContent.includes("No open backtest positions.")`), "the backtest position closed");
  // One bar on, the bar of the trade is on the chart with its markers.
  const closedAt = await text('[data-testid="replay-cursor"]');
  await click(forward);
  await until(async () => (await text('[data-testid="replay-cursor"]')) !== closedAt, "the next bar");
  await shot("backtest-4-closed.png");

  // The closed trade in the backtest journal: a rating clicked in this engine saves itself with
  // the session; the analytics count the trade.
  const tradeId = backtestRow.slice("position-".length);
  await click('[data-testid="tab-JOURNAL"]');
  await until(() => run(`return document.querySelector('[data-testid="trade-journal"]') !== null`), "the trade's journal");
  const facts = await text('[data-testid="trade-journal"] dl');
  check(facts?.includes(`#${tradeId} · Backtest`) === true, `the journal shows the backtest position (${facts})`);
  await click('[data-testid="trade-journal"] button[aria-label="4 of 5"]');
  const saved = await until(async () => ((await text('[data-testid="save-state"]')) === "Saved" ? "Saved" : null), "the rating saved");
  check(saved === "Saved", "the rating saves itself with the session");
  await shot("backtest-5-journal.png");
  await click('[data-testid="tab-ANALYTICS"]');
  const counted = await until(async () => {
    const t = await text('[data-testid="an-trades"]');
    return t !== null && t.startsWith("1") ? t : null;
  }, "the backtest analytics");
  check(counted.startsWith("1"), `the analytics count the closed trade (${counted})`);
  await shot("backtest-6-analytics.png");

  // Live again: the replay ends, and the buy was never sent to the live account.
  await click(buttonCss("Trade your live MT5 account"));
  await until(() => run(`return document.querySelector("[role=toolbar][aria-label='Chart replay']") === null`), "the replay to end");
  const liveRows = await run(`return [...document.querySelectorAll('tr[data-testid^="position-"]')].map((r) => r.getAttribute("data-testid")).join(",")`);
  const backtestList = await run(`return document.querySelector('[aria-label="Open backtest positions"]') !== null`);
  check(!backtestList && !liveRows.split(",").includes(backtestRow), `the live list is back without the backtest's ${backtestRow} (${liveRows || "none"})`);
  await shot("backtest-7-live.png");
  await driver.close(id);
} catch (e) {
  fail(e);
} finally {
  driver.stop();
  server.close();
}
finish();
