// Browser test of the built interface: serves dist/ from a loopback server on a free
// port, opens it in Debian's chromium (never a downloaded browser) with a scratch
// profile, and checks what a person would see on the simulated bridge.

import { createServer } from "node:http";
import { mkdtemp, mkdir, readFile, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { rulesChecks } from "./rules.mjs";
import { setupChecks } from "./setup.mjs";
import { chartChecks } from "./chart.mjs";
import { chartDrawingChecks } from "./chartDrawing.mjs";
import { chartLineRows } from "./chartPixels.mjs";
import { analystWorkerChecks } from "./analystWorker.mjs";
import { sharingChecks } from "./sharing.mjs";
import { reviewChecks } from "./review.mjs";
import { cloudChecks } from "./cloud.mjs";
import { backtestChecks } from "./backtest.mjs";
import { programShell } from "./programShell.mjs";

const uiRoot = fileURLToPath(new URL("../..", import.meta.url));
const distDir = resolve(uiRoot, "dist");
const artifactsDir = resolve(uiRoot, "test-artifacts");
const browserPath = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/x-icon",
};

function serveDist() {
  const server = createServer(async (req, res) => {
    try {
      const url = new URL(req.url ?? "/", "http://127.0.0.1");
      const rel = decodeURIComponent(url.pathname === "/" ? "/index.html" : url.pathname);
      const file = normalize(join(distDir, rel));
      // Nothing outside dist/ is served, whatever the path says.
      if (file !== distDir && !file.startsWith(distDir + sep)) {
        res.writeHead(403).end();
        return;
      }
      const body = await readFile(file);
      res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end("not found");
    }
  });
  return new Promise((ok, fail) => {
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => ok(server));
  });
}

const results = [];

async function check(name, fn) {
  try {
    await fn();
    results.push({ name, ok: true });
    console.log(`  ok    ${name}`);
  } catch (e) {
    results.push({ name, ok: false, error: e });
    console.log(`  FAIL  ${name}\n        ${String(e?.message ?? e).split("\n").join("\n        ")}`);
  }
}

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

/** Polls `probe` until it answers true; fails with `what` after `timeout` ms. */
async function waitFor(probe, what, timeout = 5_000) {
  const deadline = Date.now() + timeout;
  while (!(await probe())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((ok) => setTimeout(ok, 50));
  }
}

async function main() {
  await stat(join(distDir, "index.html")).catch(() => {
    throw new Error(`${distDir}/index.html is missing: run "npm run build" first`);
  });
  await stat(browserPath).catch(() => {
    throw new Error(`${browserPath} is missing: install Debian's chromium (apt-get install -y chromium)`);
  });

  const scratch = await mkdtemp(join(tmpdir(), "varnello-ui-browser-"));
  await mkdir(join(scratch, "runtime"), { mode: 0o700 });
  await mkdir(join(scratch, "tmp"));
  const server = await serveDist();
  const { port } = server.address();
  const baseUrl = `http://127.0.0.1:${port}/`;
  const browserEnv = {
    ...process.env,
    HOME: scratch,
    XDG_CONFIG_HOME: join(scratch, "config"),
    XDG_CACHE_HOME: join(scratch, "cache"),
    XDG_RUNTIME_DIR: join(scratch, "runtime"),
    TMPDIR: join(scratch, "tmp"),
  };
  let context;
  try {
    context = await chromium.launchPersistentContext(join(scratch, "profile"), {
      executablePath: browserPath,
      headless: true,
      args: ["--no-sandbox", "--headless=new", "--disable-gpu", "--no-first-run", "--disable-extensions"],
      // Everything the browser and its helpers write (the sound server's runtime folder among it)
      // goes under the scratch folder removed at the end.
      env: browserEnv,
      viewport: { width: 1440, height: 900 },
    });
    const problems = [];
    const watch = (page, name) => {
      page.on("console", (msg) => {
        if (msg.type() === "error") problems.push(`${name}: console error: ${msg.text()}`);
      });
      page.on("pageerror", (err) => problems.push(`${name}: page error: ${err.message}`));
      page.on("requestfailed", (req) => {
        const why = req.failure()?.errorText ?? "";
        // One of the page's own files it was still fetching when a check reloaded or closed it
        // (each window fetches its screens after the page's load): cut off, not failed.
        if (why === "net::ERR_ABORTED" && new URL(req.url()).origin === new URL(baseUrl).origin) return;
        problems.push(`${name}: request failed: ${req.url()} ${why}`);
      });
      return page;
    };
    // The simulated prices walk at random; a test that needs the price to cross a level
    // sets window.__simRandom to steer the walk, and clears it to let it wander again.
    await context.addInitScript(() => {
      const original = Math.random.bind(Math);
      window.__simRandom = null;
      Math.random = () => (typeof window.__simRandom === "number" ? window.__simRandom : original());
    });

    const page = watch(context.pages()[0] ?? (await context.newPage()), "main");
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.goto(baseUrl, { waitUntil: "load" });
    const ticket = page.getByTestId("order-ticket");
    const price = async (testId) => Number((await page.getByTestId(testId).locator(".side-price").innerText()).replace(/,/g, ""));

    await check("the simulated bridge is connected and says so", async () => {
      await page.getByTestId("connection-badge").filter({ hasText: "MT5 #10482911" }).waitFor({ timeout: 10_000 });
      await page.getByTestId("simulator-mode").waitFor({ timeout: 5_000 });
      await page.getByTestId("balance").filter({ hasText: /^\$10,000\.00$/ }).waitFor({ timeout: 5_000 });
      await page.getByTestId("risk-badge").filter({ hasText: "Daily DD $" }).waitFor({ timeout: 5_000 });
    });

    await check("the open XAUUSD position is listed with its levels and a profit", async () => {
      const row = page.getByTestId("position-84729104");
      await row.waitFor({ timeout: 10_000 });
      const text = await row.innerText();
      for (const part of ["#84729104", "XAUUSD", "BUY", "0.20", "2641.50", "2635.00", "2656.00", "-$0.60"]) {
        assert(text.includes(part), `row reads "${text}", missing "${part}"`);
      }
      const profit = await row.getByTestId("position-profit").innerText();
      assert(/^[+-]?\$\d[\d,]*\.\d{2}$/.test(profit), `profit shows "${profit}"`);
    });

    await check("the ticket quotes move with the symbol's digits and the spread does not shift the buttons", async () => {
      await page.getByTestId("ticket-spread").filter({ hasText: "18 pts" }).waitFor({ timeout: 10_000 });
      const buy = page.getByTestId("ticket-buy");
      const box = await buy.boundingBox();
      const seen = new Set();
      const deadline = Date.now() + 8_000;
      while (seen.size < 3 && Date.now() < deadline) {
        const text = await buy.locator(".side-price").innerText();
        assert(/^\d+\.\d{2}$/.test(text), `ask shows "${text}"`);
        seen.add(text);
        await page.waitForTimeout(250);
      }
      assert(seen.size >= 3, `the ask took only the values ${[...seen].join(", ")} in 8 s`);
      const after = await buy.boundingBox();
      assert(box && after && box.x === after.x && box.width === after.width, "the buy button moved while quotes ticked");
      // Both read in one page task, so a quote arriving between two reads cannot split them.
      const [ask, bid] = await page.evaluate(() =>
        ["ticket-buy", "ticket-sell"].map((id) =>
          Number(document.querySelector(`[data-testid="${id}"] .side-price`).textContent.replace(/,/g, "")),
        ),
      );
      assert(Math.abs(ask - bid - 0.18) < 1e-6, `bid ${bid} and ask ${ask} are not 18 points apart`);
    });

    await mkdir(artifactsDir, { recursive: true });
    await page.screenshot({ path: join(artifactsDir, "main-window.png") });

    const newTicket = 84729200;
    await check("a market order staged from the ticket is confirmed and becomes a position", async () => {
      await ticket.getByTestId("ticket-sell").click();
      const staged = ticket.getByTestId("ticket-staged");
      await staged.waitFor({ timeout: 5_000 });
      assert((await staged.innerText()).includes("SELL MARKET · 0.10 lots"), `staged reads "${await staged.innerText()}"`);
      const slField = ticket.locator("#ticket-sl");
      const firstSl = Number(await slField.inputValue());
      // Arrow keys step the stop by one price step (10 points), ten with Shift.
      await slField.focus();
      await page.keyboard.press("ArrowUp");
      await page.keyboard.press("Shift+ArrowUp");
      await slField.blur();
      const sl = Number(await slField.inputValue());
      assert(Math.abs(sl - firstSl - 1.1) < 1e-6, `the stop went from ${firstSl} to ${sl} with Up and Shift+Up`);
      const tp = Number(await ticket.locator("#ticket-tp").inputValue());
      const bid = await price("ticket-sell");
      assert(sl > bid && tp < bid, `default stops of a sell: SL ${sl}, TP ${tp} around bid ${bid}`);
      // The staged sell's entry line (dashed #c2410c) stands on the chart.
      await waitFor(async () => (await chartLineRows(page, "#c2410c", { min: 0.3, max: 0.8 })).length > 0, "the staged sell's line on the chart");
      await page.screenshot({ path: join(artifactsDir, "main-window-staged.png") });
      await ticket.getByTestId("ticket-confirm").click();
      await ticket.getByTestId("ticket-ack").filter({ hasText: `Executed #${newTicket}: SELL 0.10 XAUUSD` }).waitFor({ timeout: 5_000 });
      const row = page.getByTestId(`position-${newTicket}`);
      await row.waitFor({ timeout: 5_000 });
      const text = await row.innerText();
      assert(text.includes("SELL") && text.includes("0.10") && text.includes(sl.toFixed(2)) && text.includes(tp.toFixed(2)), `row reads "${text}"`);
      assert(!(await staged.isVisible()), "the staged order stayed after the order was sent");
    });

    await check("the position's stop is modified from its editor", async () => {
      const row = page.getByTestId(`position-${newTicket}`);
      const before = Number(await row.getByTestId("position-sl").innerText());
      await page.getByRole("button", { name: `Edit #${newTicket}` }).click();
      const editor = page.getByTestId("edit-popover");
      await editor.waitFor({ timeout: 2_000 });
      const target = (before + 1.5).toFixed(2);
      await editor.getByLabel("Stop loss").fill(target);
      await editor.getByRole("button", { name: "Save SL/TP" }).click();
      await row.getByTestId("position-sl").filter({ hasText: target }).waitFor({ timeout: 5_000 });
      assert(!(await editor.isVisible()), "the editor stayed open after saving");
    });

    await check("the stop editor refuses a sell stop below the ask and keeps the stop", async () => {
      const row = page.getByTestId(`position-${newTicket}`);
      const before = await row.getByTestId("position-sl").innerText();
      await page.getByRole("button", { name: `Edit #${newTicket}` }).click();
      const editor = page.getByTestId("edit-popover");
      await editor.getByLabel("Stop loss").fill("1.00");
      await editor.getByRole("button", { name: "Save SL/TP" }).click();
      await editor.getByRole("alert").filter({ hasText: "A sell stop-loss must be above the ask." }).waitFor({ timeout: 2_000 });
      await page.screenshot({ path: join(artifactsDir, "main-window-editor.png") });
      await page.keyboard.press("Escape");
      assert(!(await editor.isVisible()), "Escape did not close the editor");
      assert((await row.getByTestId("position-sl").innerText()) === before, "a refused stop changed the position");
    });

    await check("closing half, then all of the position", async () => {
      const row = page.getByTestId(`position-${newTicket}`);
      await page.getByRole("button", { name: `Close half of #${newTicket}` }).click();
      await row.filter({ hasText: "0.05" }).waitFor({ timeout: 5_000 });
      await page.getByRole("button", { name: `Close #${newTicket}`, exact: true }).click();
      await row.waitFor({ state: "detached", timeout: 5_000 });
      await page.getByTestId("tab-HISTORY").filter({ hasText: "History (5)" }).waitFor({ timeout: 5_000 });
    });

    await check("a pending buy limit is placed from the ticket and cancelled", async () => {
      await ticket.getByRole("button", { name: "Limit", exact: true }).click();
      await ticket.getByTestId("ticket-buy").click();
      const staged = ticket.getByTestId("ticket-staged");
      await staged.filter({ hasText: "BUY LIMIT" }).waitFor({ timeout: 5_000 });
      const entry = Number(await ticket.locator("#ticket-entry").inputValue());
      assert(entry < (await price("ticket-buy")), `a buy limit entry ${entry} is not below the ask`);
      await ticket.getByTestId("ticket-confirm").click();
      await page.getByTestId("tab-PENDING").filter({ hasText: "Pending Orders (1)" }).waitFor({ timeout: 5_000 });
      await page.getByTestId("tab-PENDING").click();
      const row = page.locator('tr[data-testid^="order-"]');
      const text = await row.innerText();
      assert(text.includes("LIMIT") && text.includes("BUY") && text.includes(entry.toFixed(2)), `order row reads "${text}"`);
      await row.getByRole("button", { name: /^Cancel #/ }).click();
      await page.getByText("No pending orders.").waitFor({ timeout: 5_000 });
      await ticket.getByRole("button", { name: "Market", exact: true }).click();
    });

    await check("two buys of one symbol form a group with mixed stops, its tools and a confirmed close", async () => {
      await page.getByTestId("tab-POSITIONS").click();
      await ticket.getByTestId("ticket-buy").click();
      await ticket.getByTestId("ticket-confirm").click();
      const groupRow = page.getByTestId("group-XAUUSD-BUY");
      await groupRow.waitFor({ timeout: 5_000 });
      const text = await groupRow.innerText();
      assert(text.includes("2 positions") && text.includes("0.30") && text.includes("mixed"), `group row reads "${text}"`);
      await page.getByRole("button", { name: "Show the 2 BUY XAUUSD positions" }).click();
      await page.getByTestId("position-84729104").waitFor({ timeout: 2_000 });
      await page.getByRole("button", { name: "Book R:R 2 BUY XAUUSD" }).click();
      const rr = page.getByTestId("rr-popover");
      await rr.filter({ hasText: "Book R:R · 2× BUY XAUUSD" }).waitFor({ timeout: 2_000 });
      await page.screenshot({ path: join(artifactsDir, "main-window-group.png") });
      const preset = rr.getByRole("button", { name: /^1:3/ });
      assert(await preset.isDisabled(), "1:3 is offered before the price reached it");
      const why = (await preset.getAttribute("title")) ?? "";
      assert(/^#\d+: Price has not reached 1:3 yet$/.test(why), `1:3 is disabled with "${why}"`);
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: "Close 2 BUY XAUUSD", exact: true }).click();
      const dialog = page.getByTestId("close-dialog");
      await dialog.filter({ hasText: "Close 2 BUY XAUUSD positions?" }).waitFor({ timeout: 2_000 });
      assert((await dialog.innerText()).includes("Each position closes at the market price."), "the dialog does not say how it closes");
      await dialog.getByRole("button", { name: "Keep it open" }).click();
      await dialog.waitFor({ state: "detached", timeout: 2_000 });
      assert(await groupRow.isVisible(), "keeping the trades open closed them");
    });

    await check("Flatten All closes every position", async () => {
      await page.getByTestId("tab-POSITIONS").click();
      await page.getByTestId("flatten-all").click();
      await page.getByText("No open positions.").waitFor({ timeout: 5_000 });
      await page.getByTestId("tab-HISTORY").filter({ hasText: "History (7)" }).waitFor({ timeout: 5_000 });
      await page.getByTestId("tab-POSITIONS").filter({ hasText: "Open Positions (0)" }).waitFor({ timeout: 2_000 });
    });

    await check("a price alert is created and its firing shows a pop-up", async () => {
      await page.getByTestId("tab-ALERTS").click();
      await page.getByTestId("new-alert").click();
      const editor = page.getByTestId("alert-editor");
      await editor.waitFor({ timeout: 2_000 });
      const level = ((await price("ticket-sell")) + 0.4).toFixed(2);
      // Typed key by key, as a person would: focus must stay in the field being typed into.
      await editor.getByLabel("Price", { exact: true }).click();
      await page.keyboard.type(level);
      await editor.getByLabel("Message").fill('Gold "breakout"\nwatch');
      const typed = await editor.getByLabel("Price", { exact: true }).inputValue();
      assert(typed === level, `the price field holds "${typed}" after typing ${level}`);
      const preview = await editor.getByTestId("alert-preview").innerText();
      assert(preview === `XAUUSD crosses ${Number(level)}`, `preview reads "${preview}"`);
      await editor.getByRole("button", { name: "Create" }).click();
      const table = page.getByTestId("alerts-table");
      await table.filter({ hasText: "Gold breakout watch" }).waitFor({ timeout: 5_000 });
      await page.getByTestId("tab-ALERTS").filter({ hasText: "Alerts (1)" }).waitFor({ timeout: 2_000 });
      // Steer the walk upwards so the price crosses the level within a few steps.
      await page.evaluate(() => {
        window.__simRandom = 0.99;
      });
      const toast = page.getByTestId("alert-toasts").locator(".toast");
      await toast.filter({ hasText: `Alert: XAUUSD crossed above ${Number(level)}` }).waitFor({ timeout: 10_000 });
      await page.evaluate(() => {
        window.__simRandom = null;
      });
      assert((await toast.innerText()).includes("Gold breakout watch · Price"), `toast reads "${await toast.innerText()}"`);
      await table.filter({ hasText: "Fired" }).waitFor({ timeout: 5_000 });
      await page.getByTestId("fired-log").filter({ hasText: "up at" }).waitFor({ timeout: 2_000 });
      await page.screenshot({ path: join(artifactsDir, "main-window-alert.png") });
      await toast.getByRole("button", { name: "Dismiss" }).click();
      await toast.waitFor({ state: "detached", timeout: 2_000 });
    });

    await check("a chart window and the ticket window share a staged order, withdrawn when the main window takes focus", async () => {
      const chart = watch(await context.newPage(), "chart window");
      await chart.goto(`${baseUrl}#chart=XAUUSD&tf=H1&id=chart-7`, { waitUntil: "load" });
      await chart.getByTestId("order-ticket").getByTestId("ticket-spread").filter({ hasText: "pts" }).waitFor({ timeout: 10_000 });
      const title = await chart.title();
      assert(title === "Varnello — XAUUSD · H1", `chart window title "${title}"`);
      // The main window's screens (top bar, dock, tabs) are a part of the bundle a chart window never fetches.
      const mainScreens = (names) => names.filter((n) => /\/assets\/Windows-[\w-]+\.js$/.test(n));
      const fetched = (p) => p.evaluate(() => performance.getEntriesByType("resource").map((e) => e.name));
      assert(mainScreens(await fetched(chart)).length === 0, `the chart window fetched ${mainScreens(await fetched(chart))}`);
      assert(mainScreens(await fetched(page)).length === 1, "the main window's screens are not where this check looks");
      const tw = watch(await context.newPage(), "ticket window");
      await tw.goto(`${baseUrl}#panel=TICKET`, { waitUntil: "load" });
      const header = tw.getByTestId("ticket-window-header");
      await header.filter({ hasText: "Trading XAUUSD · H1 from Chart 7" }).waitFor({ timeout: 5_000 });
      assert(mainScreens(await fetched(tw)).length === 0, `the ticket window fetched ${mainScreens(await fetched(tw))}`);
      await tw.getByTestId("ticket-spread").filter({ hasText: "18 pts" }).waitFor({ timeout: 10_000 });
      await tw.getByTestId("ticket-buy").click();
      await tw.getByTestId("ticket-staged").filter({ hasText: "BUY MARKET" }).waitFor({ timeout: 5_000 });
      const sl = await tw.locator("#ticket-sl").inputValue();
      // The chart window draws the ticket window's staged buy: its entry line, dashed #2563eb.
      const stagedRows = () => chartLineRows(chart, "#2563eb", { min: 0.3, max: 0.8 });
      await waitFor(async () => (await stagedRows()).length > 0, "the ticket window's staged buy on the chart window");
      assert(Number(sl) > 0, `the ticket proposes the stop "${sl}"`);
      // The chart window's own ticket does not take a staged order of the ticket window for its own.
      assert(!(await chart.getByTestId("ticket-staged").isVisible()), "the chart window's ticket treats the remote order as its own");
      await page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await header.filter({ hasText: "from Main window" }).waitFor({ timeout: 5_000 });
      await waitFor(async () => (await stagedRows()).length === 0, "the withdrawn order gone from the chart window");
      assert(!(await tw.getByTestId("ticket-staged").isVisible()), "the ticket kept the order staged for the old chart");
      await chart.close();
      await tw.close();
    });

    await check("the ticket and a dock tab open in windows of their own, found by their address", async () => {
      const [ticketPage] = await Promise.all([
        context.waitForEvent("page"),
        page.getByRole("button", { name: "Open the order ticket in a new window" }).click(),
      ]);
      watch(ticketPage, "ticket pop-up");
      await ticketPage.waitForLoadState("load");
      assert(new URL(ticketPage.url()).hash === "#panel=TICKET", `the ticket opened at ${ticketPage.url()}`);
      await ticketPage.getByTestId("ticket-window-header").filter({ hasText: "from Main window" }).waitFor({ timeout: 5_000 });
      await page.getByRole("button", { name: "Show order ticket" }).waitFor({ timeout: 2_000 });
      await page.getByRole("button", { name: "Show order ticket" }).click();
      await ticketPage.close();

      await page.getByTestId("tab-HISTORY").click();
      const [panel] = await Promise.all([context.waitForEvent("page"), page.getByRole("button", { name: "Open History in a new window" }).click()]);
      watch(panel, "history panel");
      await panel.waitForLoadState("load");
      await panel.getByTestId("history-table").waitFor({ timeout: 10_000 });
      const heading = await panel.getByRole("heading", { level: 1 }).innerText();
      assert(/^History \(\d+\)$/.test(heading), `panel heading "${heading}"`);
      assert((await panel.title()) === "Varnello — History", `panel title "${await panel.title()}"`);
      const net = await panel.getByTestId("history-net").innerText();
      assert(/^Net \(30d\): [+-]\$[\d,]+\.\d{2}$/.test(net), `net reads "${net}"`);
      await panel.close();
    });

    await check("the dock resizes and collapses from the keyboard and remembers it", async () => {
      const dock = page.getByRole("region", { name: "Trading dock" });
      const handle = page.getByRole("separator", { name: "Resize trading dock (double-click to collapse)" });
      const before = (await dock.boundingBox())?.height ?? 0;
      await handle.focus();
      await page.keyboard.press("ArrowUp");
      await page.keyboard.press("ArrowUp");
      const taller = (await dock.boundingBox())?.height ?? 0;
      assert(Math.round(taller - before) === 48, `two Arrow Up grew the dock from ${before} to ${taller}`);
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("varnello:dock-layout") ?? "null"));
      assert(stored?.height === 278 && stored?.collapsed === false, `stored layout ${JSON.stringify(stored)}`);
      await page.keyboard.press("Enter");
      await page.getByRole("button", { name: "Expand panel" }).waitFor({ timeout: 2_000 });
      await page.getByTestId("tab-POSITIONS").click();
      await page.getByRole("button", { name: "Collapse panel" }).waitFor({ timeout: 2_000 });
    });

    // These screens are parts of the bundle fetched on first use: each must come when opened.
    await check("the cloud account panel and the Calendar and Community tabs open on first use", async () => {
      await page.getByTestId("cloud-account").click();
      await page.getByTestId("cloud-signin").waitFor({ timeout: 5_000 });
      await page.keyboard.press("Escape");
      await page.getByTestId("account-panel").waitFor({ state: "detached", timeout: 2_000 });
      await page.getByTestId("tab-CALENDAR").click();
      await page.getByTestId("calendar-panel").waitFor({ timeout: 5_000 });
      await page.getByTestId("tab-COMMUNITY").click();
      await page.getByTestId("community-tab").filter({ hasText: "Mentor sharing lives in Varnello Cloud" }).waitFor({ timeout: 5_000 });
      await page.getByTestId("tab-POSITIONS").click();
    });

    await check("a Risk Guard lock shows in the banner and the ticket refuses with the lock's text", async () => {
      await ticket.getByRole("button", { name: "One-click" }).click();
      await ticket.getByLabel("Lots").fill("100");
      await ticket.getByTestId("ticket-sell").click();
      const banner = page.getByTestId("lock-banner");
      await banner.waitFor({ timeout: 5_000 });
      const text = await banner.innerText();
      // The spread of 100 lots passes both loss limits; whichever the account reaches first locks it.
      const reason = /(Daily loss limit|Max drawdown) breached: \$\d+\.\d{2} \/ \$(300|800)\.00/.exec(text)?.[0];
      assert(reason !== undefined && text.startsWith("Trading locked by Risk Guard."), `banner reads "${text}"`);
      assert((await ticket.getByTestId("ticket-lock").innerText()) === reason, "the ticket does not show the lock's text");
      for (const side of ["ticket-buy", "ticket-sell"]) {
        assert(await ticket.getByTestId(side).isDisabled(), `${side} is not disabled while locked`);
        assert((await ticket.getByTestId(side).getAttribute("title")) === reason, `${side} does not say why`);
      }
      assert((await page.getByTestId("risk-badge").innerText()) === reason, "the top bar does not show the lock");
      await page.screenshot({ path: join(artifactsDir, "main-window-locked.png") });
    });

    await check("quotes at 1,000 a second: long main-thread tasks (figure)", async () => {
      const load = watch(await context.newPage(), "load run");
      await load.setViewportSize({ width: 1440, height: 900 });
      await load.addInitScript(() => {
        // Counts the simulated bridge's 10 ms steps (10 quotes each) to report the rate reached.
        const every = window.setInterval.bind(window);
        window.__steps = 0;
        window.setInterval = (fn, ms, ...rest) =>
          every(ms === 10 ? (...args) => { window.__steps++; fn(...args); } : fn, ms, ...rest);
        window.__longTasks = [];
        new PerformanceObserver((list) => {
          for (const e of list.getEntries()) window.__longTasks.push(e.duration);
        }).observe({ type: "longtask", buffered: true });
      });
      await load.goto(`${baseUrl}?sim-rate=1000`, { waitUntil: "load" });
      await load.getByTestId("position-84729104").waitFor({ timeout: 10_000 });
      const startupTasks = await load.evaluate(() => window.__longTasks.length);
      const steps0 = await load.evaluate(() => {
        window.__longTasks = [];
        return window.__steps;
      });
      const first = await load.getByTestId("ticket-buy").locator(".side-price").innerText();
      const t0 = Date.now();
      await load.waitForTimeout(10_000);
      const { tasks, steps } = await load.evaluate(() => ({ tasks: window.__longTasks, steps: window.__steps }));
      const rate = ((steps - steps0) * 10) / ((Date.now() - t0) / 1000);
      const last = await load.getByTestId("ticket-buy").locator(".side-price").innerText();
      assert(first !== last, "the quotes did not move during the run");
      // The observer must see a task it is shown, or a quiet figure would mean nothing.
      // Waits for the observer's report rather than a fixed time: a loaded machine delivers it late.
      const before = await load.evaluate(() => {
        const seen = window.__longTasks.length;
        setTimeout(() => {
          const until = performance.now() + 80;
          while (performance.now() < until) {
            // busy on purpose
          }
        }, 0);
        return seen;
      });
      const probe = await load
        .waitForFunction((seen) => window.__longTasks.length > seen, before, { timeout: 10_000 })
        .then(() => true, () => false);
      assert(probe, "the long-task observer did not see an 80 ms task");
      const over50 = tasks.filter((d) => d > 50);
      const longest = tasks.length > 0 ? `${Math.max(...tasks).toFixed(0)} ms` : "none";
      console.log(
        `        figure: 10 s of quotes asked at 1,000/s (${rate.toFixed(0)}/s delivered): ${over50.length} main-thread tasks over 50 ms,` +
          ` longest ${longest} (${startupTasks} during start-up, not counted)`,
      );
      await load.close();
    });

    await check("inside the program: unread rules are unknown, a terminal that goes away leaves stale figures and nothing to press", async () => {
      // The program's page interface, played by the test (./programShell.mjs).
      const app = watch(await context.newPage(), "program page");
      await app.setViewportSize({ width: 1440, height: 900 });
      await app.addInitScript(programShell);
      await app.goto(baseUrl, { waitUntil: "load" });
      await app.waitForFunction(() => window.__bridge.handlers.length > 0);
      const nowSec = Math.floor(Date.now() / 1000);
      // The broker's clock runs two hours ahead of UTC.
      const brokerNow = nowSec + 7_200;
      const risk = { dailyLossUsed: 0, dailyLossLimit: 300, maxLossUsed: 0, maxLossLimit: 1000, isLocked: false, permanentLock: false, lockReason: null, lossStreak: 0 };
      await app.evaluate(
        ({ brokerNow, risk }) => {
          const b = window.__bridge;
          b.emit({ type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: "0.8.0", accountLogin: 5001234 });
          b.emit({ type: "SYMBOL_INFO", symbol: "XAUUSD", digits: 2, point: 0.01, tickSize: 0.01, tickValue: 1, contractSize: 100, volumeMin: 0.01, volumeMax: 100, volumeStep: 0.01, tradeMode: "FULL", sessionOpen: true });
          b.emit({ type: "TICK", symbol: "XAUUSD", bid: 2650.1, ask: 2650.3, spread: 20, ts: brokerNow * 1000 });
          b.emit({ type: "ACCOUNT_STATE", login: 5001234, serverTime: brokerNow, balance: 10000, equity: 10012.5, margin: 100, freeMargin: 9912.5, risk });
          b.emit({ type: "POSITIONS", items: [{ ticket: 7001, symbol: "XAUUSD", side: "BUY", volume: 0.2, openPrice: 2641.5, sl: 2635, tp: 2656, profit: 12.5, swap: 0, openTime: brokerNow - 3600 }] });
        },
        { brokerNow, risk },
      );
      const ticketHere = app.getByTestId("order-ticket");
      await ticketHere.getByTestId("ticket-spread").filter({ hasText: "20 pts" }).waitFor({ timeout: 5_000 });

      // Rules: the program answers "Command … not found"; the ticket follows the defaults and says why.
      const oneClick = ticketHere.getByRole("button", { name: "One-click" });
      await app.getByTestId("rules-badge").waitFor({ timeout: 5_000 });
      assert(await oneClick.isDisabled(), "one-click is offered while the rules are unknown");
      assert(
        (await oneClick.getAttribute("title")) === "Off until Risk Guard's rules can be read: by default every trade needs a stop-loss",
        `one-click says "${await oneClick.getAttribute("title")}"`,
      );
      const rulesNote = await ticketHere.getByTestId("ticket-rules").innerText();
      assert(rulesNote.includes("(Command get_risk_rules not found)"), `the ticket says "${rulesNote}"`);
      const badgeTitle = (await app.getByTestId("rules-badge").getAttribute("title")) ?? "";
      assert(badgeTitle.includes("Command get_discipline_rules not found"), `the rules badge says "${badgeTitle}"`);

      // History: the broker's deal times are shown in UTC, two hours earlier than the broker clock.
      const closeBroker = Date.UTC(2026, 11, 30, 16, 45) / 1000 + 7_200;
      await app.waitForFunction(() => window.__bridge.sent.some((c) => c.type === "GET_HISTORY"), null, { timeout: 5_000 });
      await app.evaluate((closeBroker) => {
        const b = window.__bridge;
        const requestId = b.sent.find((c) => c.type === "GET_HISTORY").requestId;
        b.emit({
          type: "HISTORY",
          requestId,
          items: [{ dealTicket: 9001, positionId: 1, symbol: "XAUUSD", side: "SELL", volume: 0.1, openPrice: 2660, closePrice: 2655, sl: 0, initialSl: 0, tp: 0, commission: -0.7, swap: 0, netProfit: 49.3, balanceAfter: 0, openTime: closeBroker - 1800, closeTime: closeBroker }],
        });
      }, closeBroker);
      await app.getByTestId("tab-HISTORY").click();
      const histRow = await app.getByTestId("history-table").locator("tbody tr").first().innerText();
      assert(histRow.includes("2026-12-30 16:15") && histRow.includes("2026-12-30 16:45"), `the history row reads "${histRow}"`);
      await app.getByTestId("tab-POSITIONS").click();
      await app.screenshot({ path: join(artifactsDir, "program-rules-unknown.png") });

      // The Expert Advisor goes away: what is shown is the last of it, and nothing can be sent.
      await app.evaluate(() => {
        window.__bridge.connected = false;
        window.__bridge.emit({ type: "BRIDGE_STATUS", mt5Connected: false, eaVersion: null, accountLogin: null });
      });
      await ticketHere.getByTestId("ticket-offline").waitFor({ timeout: 5_000 });
      for (const side of ["ticket-buy", "ticket-sell"]) {
        const b = ticketHere.getByTestId(side);
        assert(await b.isDisabled(), `${side} stays enabled without the Expert Advisor`);
        assert((await b.getAttribute("title")) === "MT5 BridgeEA is not connected", `${side} says "${await b.getAttribute("title")}"`);
      }
      assert((await app.getByTestId("equity").getAttribute("data-stale")) === "true", "the equity looks live");
      assert((await app.getByTestId("positions-table").getAttribute("data-stale")) === "true", "the positions look live");
      await app.getByTestId("positions-offline").waitFor({ timeout: 2_000 });
      assert(await app.getByTestId("flatten-all").isDisabled(), "Flatten All stays enabled without the Expert Advisor");
      assert(await app.getByRole("button", { name: "Close #7001", exact: true }).isDisabled(), "Close stays enabled without the Expert Advisor");
      const ask = await ticketHere.getByTestId("ticket-buy").locator(".side-price").innerText();
      const opacity = await ticketHere.getByTestId("ticket-buy").locator(".side-price").evaluate((el) => getComputedStyle(el).opacity);
      assert(ask === "2650.30" && Number(opacity) < 1, `the last ask "${ask}" shows at opacity ${opacity}`);
      await app.screenshot({ path: join(artifactsDir, "program-ea-gone.png") });

      // A command that was on its way when the terminal went: refused, shown, and gone on reconnect.
      await app.evaluate(() => {
        window.__bridge.emit({ type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: "0.8.0", accountLogin: 5001234 });
      });
      await ticketHere.getByTestId("ticket-buy").click();
      await ticketHere.getByTestId("ticket-confirm").click();
      await ticketHere.getByTestId("ticket-ack").filter({ hasText: "Rejected: MT5 BridgeEA is not connected" }).waitFor({ timeout: 5_000 });
      await app.evaluate(() => {
        window.__bridge.emit({ type: "BRIDGE_STATUS", mt5Connected: false, eaVersion: null, accountLogin: null });
        window.__bridge.connected = true;
        window.__bridge.emit({ type: "BRIDGE_STATUS", mt5Connected: true, eaVersion: "0.8.0", accountLogin: 5001234 });
      });
      await ticketHere.getByTestId("ticket-ack").waitFor({ state: "detached", timeout: 5_000 });
      await ticketHere.getByTestId("ticket-offline").waitFor({ state: "detached", timeout: 2_000 });
      assert(!(await ticketHere.getByTestId("ticket-sell").isDisabled()), "sell stays off after the Expert Advisor is back");
      assert((await app.getByTestId("equity").getAttribute("data-stale")) === null, "the equity still looks stale");
      await app.close();
    });

    await chartChecks({ context, baseUrl, check, assert, waitFor, watch, artifactsDir });

    await chartDrawingChecks({ context, baseUrl, check, assert, waitFor, watch, artifactsDir });

    await setupChecks({ page, baseUrl, browserPath, env: browserEnv, artifactsDir, check, assert, watch });

    await rulesChecks({ context, baseUrl, artifactsDir, check, assert, watch });

    await analystWorkerChecks({ context, uiRoot, check, assert });
    await sharingChecks({ context, check, assert, watch });

    await reviewChecks({ context, baseUrl, artifactsDir, check, assert, watch });
    await cloudChecks({ context, baseUrl, artifactsDir, check, assert, watch });
    await backtestChecks({ context, baseUrl, artifactsDir, check, assert, watch });

    await check("the pages logged no error", async () => {
      assert(problems.length === 0, problems.join("\n"));
    });
  } finally {
    await context?.close().catch(() => undefined);
    await new Promise((ok) => server.close(ok));
    await rm(scratch, { recursive: true, force: true });
  }
}

main()
  .catch((e) => {
    results.push({ name: "browser test set-up", ok: false, error: e });
    console.log(`  FAIL  browser test set-up\n        ${e?.message ?? e}`);
  })
  .finally(async () => {
    const passed = results.filter((r) => r.ok).length;
    const failed = results.length - passed;
    console.log(`browser: ${passed} passed, ${failed} failed`);
    if (process.env.BROWSER_REPORT) {
      await mkdir(artifactsDir, { recursive: true });
      await writeFile(resolve(uiRoot, process.env.BROWSER_REPORT), JSON.stringify({ passed, failed }));
    }
    process.exitCode = failed > 0 || passed === 0 ? 1 : 0;
  });
