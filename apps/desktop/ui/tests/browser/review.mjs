// The review screens on the simulated bridge, signed in to the simulated cloud: a position closed
// in two deals, its journal with a note that is read back from the cloud, the exit picture taken by itself
// and a chart picture added by hand, then the analytics with the P&L curve and the calendar.

import { join } from "node:path";

const SESSION_KEY = "varnello:mock-cloud:session";
const TICKET = 84729104;

export async function reviewChecks({ context, baseUrl, artifactsDir, check, assert, watch }) {
  const page = watch(await context.newPage(), "review page");
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(baseUrl, { waitUntil: "load" });
  await page.evaluate((key) => localStorage.setItem(key, "trader@example.com"), SESSION_KEY);
  await page.reload({ waitUntil: "load" });
  await page.getByTestId(`position-${TICKET}`).waitFor({ timeout: 10_000 });
  const journal = page.getByTestId("journal");

  try {
    await check("a position closed in two deals is one journal trade with both closes and its exit picture", async () => {
      await page.getByRole("button", { name: `Close half of #${TICKET}` }).click();
      await page.getByTestId(`position-${TICKET}`).filter({ hasText: "0.10" }).waitFor({ timeout: 5_000 });
      await page.getByRole("button", { name: `Close #${TICKET}`, exact: true }).click();
      await page.getByTestId(`position-${TICKET}`).waitFor({ state: "detached", timeout: 5_000 });
      await page.getByTestId("tab-JOURNAL").click();
      const first = journal.getByTestId("journal-trade").first();
      await first.waitFor({ timeout: 5_000 });
      assert((await first.innerText()).includes("XAUUSD"), `the newest trade reads "${await first.innerText()}"`);
      const pane = journal.getByTestId("trade-journal");
      assert((await pane.getAttribute("aria-label")) === `Journal for XAUUSD position ${TICKET}`, `the pane is "${await pane.getAttribute("aria-label")}"`);
      await pane.getByTestId("closed-fact").filter({ hasText: "(2 closes)" }).waitFor({ timeout: 2_000 });
      // The chart shows XAUUSD, so its exit was taken 1.5 s after the position went.
      await pane.getByRole("button", { name: "Open Exit screenshot" }).waitFor({ timeout: 10_000 });
    });

    await check("notes typed in the journal save themselves and are read back when the journal opens again", async () => {
      const pane = journal.getByTestId("trade-journal");
      await pane.getByLabel("Setup").fill("London breakout");
      await pane.getByRole("button", { name: "4 of 5" }).click();
      await pane.getByRole("group", { name: "Mistakes" }).getByRole("button", { name: "Early exit" }).click();
      await pane.getByPlaceholder("How the trade played out").fill("Took half at the first target, the rest at the stop.");
      await pane.getByTestId("save-state").filter({ hasText: "Saved" }).waitFor({ timeout: 5_000 });
      // The simulated bridge lives in the page, so the journal is closed and opened, not the page reloaded.
      await page.getByTestId("tab-POSITIONS").click();
      await journal.waitFor({ state: "detached", timeout: 2_000 });
      await page.getByTestId("tab-JOURNAL").click();
      const again = journal.getByTestId("trade-journal");
      await again.waitFor({ timeout: 5_000 });
      assert((await again.getByLabel("Setup").inputValue()) === "London breakout", "the setup did not come back");
      assert((await again.getByRole("button", { name: "4 of 5" }).getAttribute("aria-pressed")) === "true", "the rating did not come back");
      const mistake = again.getByRole("group", { name: "Mistakes" }).getByRole("button", { name: "Early exit" });
      assert((await mistake.getAttribute("aria-pressed")) === "true", "the mistake did not come back");
      await journal.getByTestId("journal-trade").first().filter({ hasText: "Journaled" }).waitFor({ timeout: 2_000 });
    });

    await check("Add chart keeps the chart as a picture of the trade, and the viewer opens it", async () => {
      const pane = journal.getByTestId("trade-journal");
      const shots = pane.getByTestId("journal-shot");
      const before = await shots.count();
      await pane.getByRole("button", { name: "Add chart" }).click();
      await pane.getByRole("button", { name: "Open Added screenshot" }).waitFor({ timeout: 10_000 });
      assert((await shots.count()) === before + 1, `${await shots.count()} pictures after adding one to ${before}`);
      await pane.locator(".shot img").first().waitFor({ timeout: 5_000 });
      const natural = await pane.locator(".shot img").first().evaluate((img) => img.naturalWidth);
      assert(natural > 0 && natural <= 1600, `the stored picture is ${natural} px wide`);
      await page.screenshot({ path: join(artifactsDir, "review-journal.png") });
      await pane.getByRole("button", { name: "Open Added screenshot" }).click();
      const viewer = page.getByTestId("shot-viewer");
      await viewer.waitFor({ timeout: 2_000 });
      await viewer.getByRole("button", { name: "Close" }).click();
      await viewer.waitFor({ state: "detached", timeout: 2_000 });
    });

    await check("the analytics show the closed trades' figures, the P&L curve and the calendar", async () => {
      await page.getByTestId("tab-ANALYTICS").click();
      const analytics = page.getByTestId("analytics");
      const trades = analytics.getByTestId("an-trades");
      await trades.waitFor({ timeout: 5_000 });
      // Three trades before the session, and the two closes of this one.
      assert((await trades.innerText()) === "5", `total trades reads "${await trades.innerText()}"`);
      await analytics.getByTestId("pnl-curve").locator("canvas").first().waitFor({ timeout: 5_000 });
      await analytics.getByText("Simulated data").waitFor({ timeout: 2_000 });
      await analytics.getByRole("tab", { name: "Calendar" }).click();
      await analytics.getByTestId("an-calendar").waitFor({ timeout: 2_000 });
      const summary = await analytics.getByTestId("an-cal-summary").innerText();
      assert(/ · \d+ trades · \d+ of \d+ days green$/.test(summary), `the month line reads "${summary}"`);
      await analytics.getByRole("tab", { name: "Time of day" }).click();
      assert((await analytics.getByTestId("an-column").count()) === 24, "the hour chart does not have 24 columns");
    });

    await check("the analytics panel window shows every view at full height", async () => {
      const panel = watch(await context.newPage(), "analytics panel");
      try {
        await panel.setViewportSize({ width: 1200, height: 1000 });
        await panel.goto(`${baseUrl}#panel=ANALYTICS`, { waitUntil: "load" });
        const analytics = panel.getByTestId("analytics");
        await analytics.getByTestId("pnl-curve").locator("canvas").first().waitFor({ timeout: 10_000 });
        await panel.screenshot({ path: join(artifactsDir, "review-analytics.png"), fullPage: true });
        for (const [tab, file] of [
          ["Sessions", "review-analytics-sessions.png"],
          ["Calendar", "review-analytics-calendar.png"],
        ]) {
          await analytics.getByRole("tab", { name: tab }).click();
          await panel.waitForFunction((name) => document.querySelector('[role="tab"][aria-selected="true"]')?.textContent === name, tab);
          await panel.screenshot({ path: join(artifactsDir, file), fullPage: true });
        }
      } finally {
        await panel.close();
      }
    });
  } finally {
    await page.close();
  }
}
