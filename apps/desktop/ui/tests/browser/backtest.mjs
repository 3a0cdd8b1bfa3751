// The Backtest Sessions tab on the simulated bridge: entering backtest mode shows it with a
// session kept on this computer, whose report opens with its figures and closed trades. Then,
// inside the program (its page interface played by the test), a short backtest: one trade opened
// and closed on replayed bars, its report, journal and analytics, and not one trade command sent
// to the Expert Advisor.

import { join } from "node:path";
import { programShell } from "./programShell.mjs";

const ID = "bt-browser-1";
const FROM = Date.UTC(2024, 2, 4, 9) / 1000;
const SPEC = { symbol: "XAUUSD", digits: 2, point: 0.01, tickSize: 0.01, tickValue: 1, volumeMin: 0.01, volumeMax: 100, volumeStep: 0.01 };
const SETTINGS = { initialBalance: 10_000, spreadPoints: 30, commissionPerLot: 0 };
const trade = (id, net, exitTime) => ({
  id,
  side: "BUY",
  volume: 0.1,
  entryPrice: 2000,
  entryTime: exitTime - 900,
  exitPrice: 2000 + net / 10,
  exitTime,
  sl: 1990,
  tp: null,
  profit: net,
  commission: 0,
  net,
  reason: net > 0 ? "TP" : "SL",
  r: net / 100,
});
const TRADES = [trade(1, 120, FROM + 3600), trade(2, -40, FROM + 7200), trade(3, 65, FROM + 10_800)];
const RECORD = {
  id: ID,
  symbol: "XAUUSD",
  timeframe: "H1",
  replayFrom: FROM,
  cursor: FROM + 14_400,
  processedUntil: FROM + 14_400,
  account: { spec: SPEC, settings: SETTINGS, balance: 10_145, positions: [], orders: [], trades: TRADES, nextId: 4, bid: 2006.5, time: FROM + 14_400 },
  updatedAt: 1_709_560_000_000,
  savedAt: null,
};
const SUMMARY = {
  id: ID,
  symbol: "XAUUSD",
  timeframe: "H1",
  replayFrom: FROM,
  cursor: FROM + 14_400,
  initialBalance: 10_000,
  tradeCount: 3,
  wins: 2,
  net: 145,
  open: 0,
  updatedAt: RECORD.updatedAt,
  savedAt: null,
};

export async function backtestChecks({ context, baseUrl, artifactsDir, check, assert, watch }) {
  const page = watch(await context.newPage(), "backtest page");
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(baseUrl, { waitUntil: "load" });
  await page.evaluate(
    ([id, record, summary]) => {
      localStorage.setItem("tj.backtest.sessions", JSON.stringify([summary]));
      localStorage.setItem(`tj.backtest.session.${id}`, JSON.stringify(record));
    },
    [ID, RECORD, SUMMARY],
  );
  await page.reload({ waitUntil: "load" });
  await page.getByTestId("tab-POSITIONS").waitFor({ timeout: 10_000 });
  const panel = page.getByTestId("bt-panel");

  try {
    await check("backtest mode opens the Backtest Sessions tab with the session kept here", async () => {
      await page.getByRole("group", { name: "Trading mode" }).getByRole("button", { name: "Backtest" }).click();
      await page.getByTestId("tab-SESSIONS").and(page.locator("[aria-selected='true']")).waitFor({ timeout: 5_000 });
      await panel.getByText("Click a bar on the chart to start a new session").waitFor({ timeout: 5_000 });
      const row = panel.getByTestId(`bt-row-${ID}`);
      await row.waitFor({ timeout: 5_000 });
      const text = await row.innerText();
      assert(text.includes("3 trades") && text.includes("+$145.00"), `the row reads "${text}"`);
      assert((await row.locator(".bt-where").getAttribute("title")) === "On this computer; not in Varnello Cloud yet", "the row's place is wrong");
    });

    await check("the session's report shows its figures, balance curve and trades, and Escape closes it", async () => {
      await panel.getByRole("button", { name: /^Report for XAUUSD H1 · from / }).click();
      const report = page.getByTestId("backtest-report");
      await report.waitFor({ timeout: 5_000 });
      const figures = [await report.getByTestId("report-pf").innerText(), await report.getByTestId("report-winrate").innerText(), await report.getByTestId("report-return").innerText()];
      assert(figures.join(" ") === "4.63 66.7% +1.45%", `profit factor, win rate and return read "${figures.join(" ")}"`);
      const rows = await report.getByTestId("report-trades").locator("tbody tr").count();
      assert(rows === 3, `${rows} trade rows`);
      await report.getByTestId("report-curve").locator("canvas").first().waitFor({ timeout: 5_000 });
      await page.screenshot({ path: join(artifactsDir, "backtest-report.png") });
      await page.keyboard.press("Escape");
      await report.waitFor({ state: "detached", timeout: 2_000 });
      // The Escape was the dialog's: the replay still waits for its start bar.
      assert((await page.getByTestId("tab-SESSIONS").count()) === 1, "Escape left backtest mode");
    });

    await check("switching back to Live leaves the sessions tab for the positions", async () => {
      await page.screenshot({ path: join(artifactsDir, "backtest-sessions.png") });
      await page.getByRole("group", { name: "Trading mode" }).getByRole("button", { name: "Live" }).click();
      await page.getByTestId("tab-SESSIONS").waitFor({ state: "detached", timeout: 5_000 });
      assert((await page.getByTestId("tab-POSITIONS").getAttribute("aria-selected")) === "true", "the positions tab is not selected");
    });
  } finally {
    await page.close();
  }
  await programBacktest({ context, baseUrl, artifactsDir, check, assert, watch });
}

const TRADE_TYPES = ["ORDER_SEND", "MODIFY_POSITION", "CLOSE_POSITION", "CLOSE_ALL", "MODIFY_ORDER", "CANCEL_ORDER"];

async function programBacktest({ context, baseUrl, artifactsDir, check, assert, watch }) {
  const app = watch(await context.newPage(), "program backtest page");
  await app.setViewportSize({ width: 1440, height: 900 });
  await app.addInitScript(programShell, { rates: true });
  try {
    await check("inside the program, a short backtest trades on replayed bars, reports, journals and analyses its trade, and sends the Expert Advisor no trade", async () => {
      await app.goto(baseUrl, { waitUntil: "load" });
      await app.waitForFunction(() => window.__bridge.handlers.length > 0);
      await app.evaluate(() => {
        const b = window.__bridge;
        const now = Math.floor(Date.now() / 1000);
        const risk = { dailyLossUsed: 0, dailyLossLimit: 300, maxLossUsed: 0, maxLossLimit: 1000, isLocked: false, permanentLock: false, lockReason: null, lossStreak: 0 };
        b.emit({ type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: "0.8.0", accountLogin: 5001234 });
        b.emit({ type: "SYMBOL_INFO", symbol: "XAUUSD", digits: 2, point: 0.01, tickSize: 0.01, tickValue: 1, contractSize: 100, volumeMin: 0.01, volumeMax: 100, volumeStep: 0.01, tradeMode: "FULL", sessionOpen: true });
        b.emit({ type: "TICK", symbol: "XAUUSD", bid: 2650.1, ask: 2650.3, spread: 20, ts: now * 1000 });
        b.emit({ type: "ACCOUNT_STATE", login: 5001234, serverTime: now, balance: 10000, equity: 10000, margin: 0, freeMargin: 10000, risk });
        b.emit({ type: "POSITIONS", items: [] });
      });
      const chart = app.getByTestId("chart-container");
      await app.waitForFunction(() => window.__bridge.sent.some((c) => c.type === "GET_RATES"), null, { timeout: 10_000 });
      await app.getByRole("group", { name: "Trading mode" }).getByRole("button", { name: "Backtest" }).click();
      await app.getByTestId("replay-picker").waitFor({ timeout: 10_000 });
      const box = await chart.boundingBox();
      assert(box !== null, "no chart to pick a bar on");
      await app.mouse.click(box.x + box.width * 0.6, box.y + box.height * 0.5);
      const forward = app.getByRole("toolbar", { name: "Chart replay" }).locator("button").nth(1);
      await app.waitForFunction(
        () => {
          const b = document.querySelectorAll("[role=toolbar][aria-label='Chart replay'] button")[1];
          return b !== undefined && !b.disabled;
        },
        null,
        { timeout: 20_000 },
      );
      await forward.click();
      const ticket = app.getByTestId("order-ticket");
      await app.getByTestId("tab-POSITIONS").click();
      await ticket.getByTestId("ticket-buy").click();
      const confirm = ticket.getByTestId("ticket-confirm");
      if (await confirm.isVisible().catch(() => false)) await confirm.click();
      const row = app.locator('[aria-label="Open backtest positions"] tr[data-testid^="position-"]').first();
      await row.waitFor({ timeout: 5_000 });
      const id = (await row.getAttribute("data-testid")).slice("position-".length);
      await forward.click();
      await app.getByRole("button", { name: `Close #${id}`, exact: true }).click();
      await app.getByText("No open backtest positions.").waitFor({ timeout: 5_000 });

      await app.getByTestId("tab-SESSIONS").click();
      await app.getByTestId("bt-running").getByRole("button", { name: "Report", exact: true }).click();
      const report = app.getByTestId("backtest-report");
      await report.waitFor({ timeout: 5_000 });
      const rows = await report.getByTestId("report-trades").locator("tbody tr").allInnerTexts();
      assert(rows.length === 1 && rows[0].includes("BUY") && rows[0].includes("Manual"), `the report's trades read ${JSON.stringify(rows)}`);
      await report.getByTestId("report-curve").locator("canvas").first().waitFor({ timeout: 5_000 });
      await app.screenshot({ path: join(artifactsDir, "program-backtest-report.png") });
      await app.keyboard.press("Escape");
      await report.waitFor({ state: "detached", timeout: 2_000 });

      await app.getByTestId("tab-JOURNAL").click();
      const journal = app.getByTestId("journal");
      await journal.getByTestId("journal-trade").first().waitFor({ timeout: 10_000 });
      const tag = await journal.locator(".journal-toolbar .tag").innerText();
      assert(tag === "Backtest session · XAUUSD", `the journal's tag reads "${tag}"`);
      const position = await journal.getByTestId("trade-journal").innerText();
      assert(position.includes(`#${id} · Backtest`), `the journal's facts read "${position}"`);
      await app.screenshot({ path: join(artifactsDir, "program-backtest-journal.png") });

      await app.getByTestId("tab-ANALYTICS").click();
      const analytics = app.getByTestId("analytics");
      await analytics.getByTestId("an-trades").waitFor({ timeout: 10_000 });
      const count = await analytics.getByTestId("an-trades").innerText();
      assert(count.startsWith("1"), `the analytics count "${count}" trades`);
      await analytics.getByTestId("an-pnl").locator("canvas").first().waitFor({ timeout: 5_000 });
      await app.screenshot({ path: join(artifactsDir, "program-backtest-analytics.png") });

      // The entry and exit pictures were taken by themselves into the session's journal.
      // The exit picture is taken after the close is shown, so it may still be on its way.
      await app.waitForFunction(() => window.__bridge.shots.length >= 2, undefined, { timeout: 10_000 }).catch(() => {});
      const kinds = await app.evaluate(() => window.__bridge.shots.map((s) => `${s.scope} ${s.shot.kind} #${s.shot.positionId}`));
      assert(kinds.join(", ") === `backtest entry #${id}, backtest exit #${id}`, `the pictures kept: ${kinds.join(", ")}`);
      const sent = await app.evaluate((types) => window.__bridge.sent.filter((c) => types.includes(c.type)).map((c) => c.type), TRADE_TYPES);
      assert(sent.length === 0, `the Expert Advisor was sent ${sent.join(", ")}`);
    });
  } finally {
    await app.close();
  }
}
