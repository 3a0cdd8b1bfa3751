// The cloud screens on the simulated bridge, in a page of their own: signing in through the top
// bar's panel, the calendar filled, a mentor followed in the Community tab, Telegram linked from
// the alerts tab (the bot's page answered on the spot), and signing out.

import { join } from "node:path";

const PREFIX = "varnello:mock-cloud:";

export async function cloudChecks({ context, baseUrl, artifactsDir, check, assert, watch }) {
  const page = watch(await context.newPage(), "cloud page");
  await page.setViewportSize({ width: 1440, height: 900 });
  await context.route("https://t.me/**", (route) => route.fulfill({ status: 200, contentType: "text/html", body: "<p>bot</p>" }));
  await page.goto(baseUrl, { waitUntil: "load" });
  // The window fetches its screens after the page's load: reloaded before they came, their
  // requests would be cut off.
  await page.getByTestId("cloud-account").waitFor({ timeout: 10_000 });
  const forget = (prefix) => {
    for (const key of Object.keys(localStorage)) if (key.startsWith(prefix)) localStorage.removeItem(key);
  };
  await page.evaluate(forget, PREFIX);
  await page.reload({ waitUntil: "load" });
  const control = page.getByTestId("cloud-account");

  try {
    await check("the account panel signs in and the top bar shows the account", async () => {
      await control.filter({ hasText: "Cloud sign in" }).click();
      const form = page.getByTestId("cloud-signin");
      await form.getByLabel("Email").fill("trader@example.com");
      await form.getByLabel("Password").fill("short");
      await form.getByRole("button", { name: "Sign in" }).click();
      await form.getByText("Cloud API error (401): Invalid email or password").waitFor({ timeout: 5_000 });
      assert((await form.getByLabel("Password").inputValue()) === "", "the refused password stays in its field");
      await form.getByLabel("Password").fill("a-good-password");
      await form.getByRole("button", { name: "Sign in" }).click();
      await page.getByTestId("cloud-email").filter({ hasText: "trader@example.com" }).waitFor({ timeout: 5_000 });
      await control.filter({ hasText: "trader@example.com" }).waitFor({ timeout: 5_000 });
      await page.screenshot({ path: join(artifactsDir, "cloud-signed-in.png") });
      await page.keyboard.press("Escape");
      await page.getByTestId("account-panel").waitFor({ state: "detached", timeout: 5_000 });
    });

    await check("the calendar lists the day's events with the next high-impact one", async () => {
      await page.getByTestId("tab-CALENDAR").click();
      const panel = page.getByTestId("calendar-panel");
      await panel.getByText("Simulated data").waitFor({ timeout: 5_000 });
      const rows = panel.getByTestId("calendar-row");
      await rows.first().waitFor({ timeout: 5_000 });
      const shown = await rows.count();
      await panel.getByRole("button", { name: "All", exact: true }).click();
      assert((await rows.count()) > shown, "All shows no more than High + Medium");
      await panel.getByRole("button", { name: "High", exact: true }).click();
      const impacts = await rows.locator("td:nth-child(3)").allInnerTexts();
      assert(impacts.length > 0 && impacts.every((t) => t.trim() === "High"), `High shows ${JSON.stringify(impacts)}`);
      await page.screenshot({ path: join(artifactsDir, "cloud-calendar.png") });
    });

    await check("a mentor is followed by handle in the Community tab", async () => {
      await page.getByTestId("tab-COMMUNITY").click();
      const tab = page.getByTestId("community-tab");
      await tab.getByTestId("mentor-form").waitFor({ timeout: 5_000 });
      await tab.getByLabel("Mentor handle to follow").fill("@TrendDesk");
      await tab.getByRole("button", { name: "Follow", exact: true }).click();
      await tab.getByText("Following @TrendDesk.").waitFor({ timeout: 5_000 });
      const row = tab.getByTestId("mentor-row");
      assert((await row.innerText()).includes("@TrendDesk"), `the row reads "${await row.innerText()}"`);
      await page.screenshot({ path: join(artifactsDir, "cloud-community.png") });
    });

    await check("Telegram is linked from the alerts tab and sends a test", async () => {
      await page.getByTestId("tab-ALERTS").click();
      const card = page.getByTestId("telegram-card");
      const popup = page.waitForEvent("popup", { timeout: 5_000 });
      await card.getByRole("button", { name: "Connect Telegram" }).click();
      const bot = await popup;
      await bot.waitForURL(/^https:\/\/t\.me\/varnello_bot\?start=/, { timeout: 5_000 });
      await bot.close();
      await card.getByTestId("telegram-linked").filter({ hasText: "Sending to Demo chat via @varnello_bot." }).waitFor({ timeout: 10_000 });
      await card.getByRole("button", { name: "Send test" }).click();
      await card.getByText("Test message sent.").waitFor({ timeout: 5_000 });
      await card.scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(artifactsDir, "cloud-telegram.png") });
    });

    await check("signing out empties the calendar and the top bar asks to sign in", async () => {
      await control.click();
      await page.getByRole("button", { name: "Sign out of this desktop" }).click();
      await control.filter({ hasText: "Cloud sign in" }).waitFor({ timeout: 5_000 });
      await page.keyboard.press("Escape");
      await page.getByTestId("tab-CALENDAR").click();
      await page.getByTestId("calendar-panel").getByText("to load the economic calendar and AI impact briefs.").waitFor({ timeout: 5_000 });
    });
  } finally {
    await page.evaluate(forget, PREFIX).catch(() => undefined);
    await context.unroute("https://t.me/**");
    await page.close();
  }
}
