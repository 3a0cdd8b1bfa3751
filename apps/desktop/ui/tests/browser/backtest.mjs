// The Backtest Sessions tab on the simulated bridge: entering backtest mode shows it with a
// session kept on this computer, whose report opens with its figures and closed trades.

import { join } from "node:path";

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
}
