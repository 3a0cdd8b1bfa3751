// Browser checks of the "Connect MetaTrader 5" dialog: outside the desktop program on the plain
// simulated bridge, and through its phases on the simulated set-up ("?sim-setup=…"), in a browser
// of its own whose clock the test moves, so each phase stays on screen until the test moves on.

import { join } from "node:path";
import { chromium } from "playwright-core";

const SETUP_DONE_KEY = "varnello:mt5-setup-done";

export async function setupChecks({ page, baseUrl, browserPath, env, artifactsDir, check, assert, watch }) {
  const dialog = page.getByTestId("mt5-setup");

  await check("outside the desktop program the badge and the settings button open the set-up, with nothing but Close to press", async () => {
    await page.getByTestId("connection-badge").click();
    await dialog.waitFor({ timeout: 5_000 });
    const body = await dialog.getByTestId("setup-body").innerText();
    assert(body === "Connecting MT5 is available in the Varnello desktop app.", `the dialog says "${body}"`);
    const status = await dialog.getByTestId("setup-status").innerText();
    assert(/^✓ Connected to account #10482911 · BridgeEA 0\.8\.0-sim$/.test(status), `the status line reads "${status}"`);
    const enabled = await dialog.locator("button:enabled").evaluateAll((bs) => bs.map((b) => b.getAttribute("aria-label") ?? b.textContent));
    assert(enabled.length === 1 && enabled[0] === "Close", `enabled buttons: ${enabled.join(", ")}`);
    await page.screenshot({ path: join(artifactsDir, "setup-outside-program.png") });
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached", timeout: 5_000 });
    await page.getByRole("button", { name: "Settings: MT5 connection" }).click();
    await dialog.waitFor({ timeout: 5_000 });
    await dialog.getByRole("button", { name: "Close", exact: true }).click();
    await dialog.waitFor({ state: "detached", timeout: 5_000 });
  });

  let browser;
  try {
    browser = await chromium.launch({ executablePath: browserPath, headless: true, env, args: ["--no-sandbox", "--headless=new", "--disable-gpu"] });
    const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    // Time stands still from here on; the test moves it.
    await context.clock.install();
    await context.clock.pauseAt(Date.now() + 1_000);
    const app = watch(await context.newPage(), "simulated set-up");
    const setup = app.getByTestId("mt5-setup");
    const progress = setup.getByTestId("setup-progress");
    const shot = (name) => app.screenshot({ path: join(artifactsDir, name) });

    await check("a first run on a Wine computer: the set-up opens by itself, a failed install says why, and BridgeEA connects once attached", async () => {
      await app.goto(`${baseUrl}?sim-setup=wine`, { waitUntil: "load" });
      await app.getByTestId("connection-badge").filter({ hasText: "Connect MT5" }).waitFor({ timeout: 10_000 });
      assert(await app.evaluate((key) => localStorage.getItem(key) === null, SETUP_DONE_KEY), "the set-up counts as done already");
      await app.clock.runFor(3_900);
      assert((await setup.count()) === 0, "the dialog opened before 4 s");
      await app.clock.runFor(100);
      await setup.waitFor({ timeout: 5_000 });
      const rows = setup.getByTestId("setup-installation");
      await rows.nth(1).waitFor({ timeout: 5_000 });
      const first = await rows.nth(0).innerText();
      assert(first.includes("MetaTrader 5") && first.includes("Varnello-Demo · #10482911"), `the first row reads "${first}"`);
      assert((await setup.getByTestId("setup-main").innerText()) === "Install BridgeEA", "the main button does not install");
      assert((await setup.getByTestId("setup-forced").count()) === 0, "a Wine terminal offers a forced restart");
      const intro = await setup.getByTestId("setup-status").innerText();
      assert(intro.endsWith("Varnello installs it; you attach it to a chart once."), `the status line reads "${intro}"`);
      await shot("setup-idle.png");

      await rows.nth(1).click();
      await setup.getByTestId("setup-main").click();
      await progress.filter({ hasText: "Installing BridgeEA and compiling it with MT5's MetaEditor…" }).waitFor({ timeout: 5_000 });
      assert(await setup.getByTestId("setup-main").isDisabled(), "Install stays enabled while installing");
      await shot("setup-working.png");
      await app.clock.runFor(1_500);
      const failure = setup.getByTestId("setup-failure");
      await failure.waitFor({ timeout: 5_000 });
      assert((await failure.innerText()) === "Could not install BridgeEA: Permission denied", `the failure reads "${await failure.innerText()}"`);
      await shot("setup-failed.png");

      await rows.nth(0).click();
      await setup.getByTestId("setup-main").click();
      await app.clock.runFor(1_500);
      await progress.filter({ hasText: "BridgeEA is compiled. BridgeEA is installed in MT5. Waiting for it to connect once you have done this in MT5:" }).waitFor({ timeout: 5_000 });
      const steps = await setup.getByTestId("setup-attach-steps").locator("li").count();
      assert(steps === 3, `${steps} attach steps are shown`);
      await rows.nth(0).filter({ hasText: "EA installed" }).waitFor({ timeout: 5_000 });
      await shot("setup-waiting.png");

      // The simulated trader drags BridgeEA onto a chart.
      await app.clock.runFor(4_000);
      await setup.getByTestId("setup-connected").waitFor({ timeout: 5_000 });
      const status = await setup.getByTestId("setup-status").innerText();
      assert(status === "✓ Connected to account #10482911 · BridgeEA 0.8.0-sim", `the status line reads "${status}"`);
      await app.getByTestId("connection-badge").filter({ hasText: "MT5 #10482911" }).waitFor({ timeout: 5_000 });
      await rows.nth(0).filter({ hasText: "EA on chart" }).waitFor({ timeout: 5_000 });
      assert(await app.evaluate((key) => localStorage.getItem(key) === "1", SETUP_DONE_KEY), "the set-up is not marked done");
      await shot("setup-connected.png");
      await setup.getByRole("button", { name: "Close", exact: true }).click();
      await setup.waitFor({ state: "detached", timeout: 5_000 });
    });

    await check("no terminal found: the manual set-up saves BridgeEA.ex5 and lists the steps", async () => {
      await app.goto(`${baseUrl}?sim-setup=none`, { waitUntil: "load" });
      await app.getByRole("button", { name: "Settings: MT5 connection" }).click();
      const manual = setup.getByTestId("setup-manual");
      await manual.waitFor({ timeout: 5_000 });
      assert((await setup.getByTestId("setup-main").isDisabled()), "the main button is enabled without an installation");
      await setup.getByTestId("setup-save").click();
      await setup.getByTestId("setup-saved").filter({ hasText: "Saved to /home/trader/Downloads/BridgeEA.ex5" }).waitFor({ timeout: 5_000 });
      const steps = await manual.locator("li").count();
      assert(steps === 5, `${steps} steps are listed`);
      await shot("setup-manual.png");
    });
  } finally {
    await browser?.close().catch(() => undefined);
  }
}
