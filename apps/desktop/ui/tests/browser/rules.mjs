// The Risk Guard Rules and Discipline tabs on the simulated bridge, in a page of their own: both
// forms edited and saved, the pending note of a looser change, the close gate following a saved
// discipline rule, and a max-drawdown lock cleared by typing RESET.

import { join } from "node:path";

const RISK_KEY = "varnello:mock:risk:v1";
const LOGIN = 10482911;

export async function rulesChecks({ context, baseUrl, artifactsDir, check, assert, watch }) {
  const page = watch(await context.newPage(), "rules page");
  await page.setViewportSize({ width: 1440, height: 900 });
  // Rules and locks the other pages' simulations kept are not this test's.
  await page.goto(baseUrl, { waitUntil: "load" });
  await page.evaluate((key) => localStorage.removeItem(key), RISK_KEY);
  await page.reload({ waitUntil: "load" });
  await page.getByTestId("position-84729104").waitFor({ timeout: 10_000 });
  const note = page.getByTestId("rules-note");

  try {
    await check("the Risk Guard Rules form saves a tighter limit at once and holds a looser one to the next broker day", async () => {
      await page.getByTestId("tab-RISK_RULES").click();
      const form = page.getByTestId("risk-rules-form");
      const save = form.getByRole("button", { name: "Save Risk Rules" });
      await form.getByText(`Rules for MT5 account #${LOGIN}.`).waitFor({ timeout: 5_000 });
      assert(!(await save.isDisabled()), "Save stays off after the rules were read");
      const daily = form.getByLabel("Daily Loss Limit (USD)");
      assert((await daily.inputValue()) === "300", `the daily limit reads ${await daily.inputValue()}`);

      await daily.fill("250");
      await form.getByLabel("Require stop-loss on every trade").check();
      await save.click();
      await note.filter({ hasText: `Saved to the local Risk Guard for MT5 #${LOGIN}. In effect now.` }).waitFor({ timeout: 5_000 });
      // The ticket follows the saved rule: one-click is off while every trade needs a stop-loss.
      const oneClick = page.getByTestId("order-ticket").getByRole("button", { name: "One-click" });
      assert(await oneClick.isDisabled(), "one-click stays on although a stop-loss is now required");

      await daily.fill("400");
      await save.click();
      await note
        .filter({ hasText: `Saved to the local Risk Guard for MT5 #${LOGIN}. Tighter limits apply now; looser ones apply at 00:00 broker server time.` })
        .waitFor({ timeout: 5_000 });
      assert((await daily.inputValue()) === "400", "the form no longer shows the looser value asked for");
      const held = await form.getByTestId("rules-held").allTextContents();
      assert(held.length === 1 && held[0] === "250 is in force until 00:00 broker server time", `beside the fields: ${JSON.stringify(held)}`);
      // In the dock as it opens at 1440×900, Save and the note under it are in sight without scrolling.
      const inSight = await page.evaluate(() => {
        const box = document.querySelector(".dock-content")?.getBoundingClientRect();
        const seen = (el) => {
          const r = el?.getBoundingClientRect();
          return r !== undefined && box !== undefined && r.height > 0 && r.top >= box.top - 0.5 && r.bottom <= Math.min(box.bottom, innerHeight) + 0.5;
        };
        return [seen(document.querySelector("[data-testid=risk-rules-form] .rules-save button")), seen(document.querySelector("[data-testid=risk-rules-form] [data-testid=rules-note]"))];
      });
      assert(inSight[0] && inSight[1], `Save / its note in sight in the dock: ${inSight}`);
      // The top bar shows the limit in force, not the one asked for.
      await page.getByTestId("risk-badge").filter({ hasText: "/ $250" }).waitFor({ timeout: 5_000 });
      // Shown again, the form reads the pending rules and says they wait.
      await page.getByTestId("tab-POSITIONS").click();
      await page.getByTestId("tab-RISK_RULES").click();
      await note.filter({ hasText: "Looser rules are pending and apply at 00:00 broker server time." }).waitFor({ timeout: 5_000 });
      assert((await daily.inputValue()) === "400", `the pending value reads ${await daily.inputValue()}`);
      await page.screenshot({ path: join(artifactsDir, "rules-risk-pending.png") });
    });

    await check("the Discipline form saves a stricter rule, and a close by hand then asks for a reason", async () => {
      await page.getByTestId("tab-DISCIPLINE").click();
      const form = page.getByTestId("discipline-form");
      const save = form.getByRole("button", { name: "Save Discipline Rules" });
      await form.getByText(`Rules for MT5 account #${LOGIN}.`).waitFor({ timeout: 5_000 });
      assert((await form.getByLabel("Start trailing after", { exact: false }).count()) === 0, "the trailing field shows in free mode");
      await form.getByLabel("Trail only after price makes progress").check();
      await form.getByLabel("Start trailing after (% of the way to TP)").waitFor({ timeout: 2_000 });
      await form.getByLabel("Ask me for a reason before I close a trade by hand").check();
      await form.getByLabel("Max trades per day (0 = no limit)").fill("5");
      await save.click();
      await note.filter({ hasText: `Saved to the bridge for MT5 #${LOGIN}. In effect now.` }).waitFor({ timeout: 5_000 });
      await page.screenshot({ path: join(artifactsDir, "rules-discipline.png") });

      await page.getByTestId("tab-POSITIONS").click();
      await page.getByRole("button", { name: "Close #84729104", exact: true }).click();
      const dialog = page.getByTestId("close-dialog");
      await dialog.getByText("Why are you closing", { exact: false }).waitFor({ timeout: 5_000 });
      assert(await dialog.getByRole("button", { name: /^Close / }).isDisabled(), "the close goes without a reason");
      await dialog.getByRole("button", { name: "Keep it open" }).click();
    });

    await check("a max-drawdown lock is cleared by typing RESET once nothing is open on a later broker day", async () => {
      // A lock from yesterday, as the simulated Risk Guard keeps it.
      const yesterday = Math.floor(Date.now() / 86_400_000) - 1;
      await page.evaluate(
        ({ key, day }) => {
          const state = JSON.parse(localStorage.getItem(key) ?? "{}");
          state.lock = { reason: "Max drawdown breached: $900.00 / $800.00", permanent: true, day };
          state.discipline = null; // back to the defaults: closing needs no reason here
          localStorage.setItem(key, JSON.stringify(state));
        },
        { key: RISK_KEY, day: yesterday },
      );
      await page.reload({ waitUntil: "load" });
      const banner = page.getByTestId("lock-banner");
      await banner.filter({ hasText: "Max drawdown locks do not reset at the new broker day." }).waitFor({ timeout: 10_000 });
      await page.getByTestId("tab-RISK_RULES").click();
      const block = page.getByTestId("reset-lock");
      const reset = block.getByRole("button", { name: "Reset lock" });
      const word = block.getByPlaceholder("Type RESET");
      await word.fill("reset");
      assert(await reset.isDisabled(), "Reset lock is offered for a lower-case reset");
      await word.fill("RESET");
      await reset.click();
      await page.getByTestId("reset-note").filter({ hasText: "Close all open positions before resetting the max-drawdown lock" }).waitFor({ timeout: 5_000 });

      await page.getByTestId("tab-POSITIONS").click();
      await page.getByTestId("flatten-all").click();
      const dialog = page.getByTestId("close-dialog");
      if (await dialog.isVisible()) await dialog.getByRole("button", { name: /^Close / }).click();
      await page.getByText("No open positions.").waitFor({ timeout: 5_000 });
      await page.getByTestId("tab-RISK_RULES").click();
      await word.fill("RESET");
      await reset.click();
      await page.getByTestId("reset-note").filter({ hasText: "Lock cleared. Drawdown is now measured from current equity." }).waitFor({ timeout: 5_000 });
      assert((await word.inputValue()) === "", "the field keeps RESET after the lock was cleared");
      await banner.waitFor({ state: "detached", timeout: 5_000 });
      await page.screenshot({ path: join(artifactsDir, "rules-lock-cleared.png") });
    });
  } finally {
    await page.evaluate((key) => localStorage.removeItem(key), RISK_KEY).catch(() => undefined);
    await page.close();
  }
}
