// Drawing on the chart in WebKitGTK, the engine of the program's web view, with the real
// mouse of WebKitWebDriver (MiniBrowser under the display that with_display.sh gives it): a
// trend line dragged with the toolbar's tool, then a horizontal line placed by one click right
// after choosing its tool, when the chart's input layer has just come under the pointer; then,
// signed in to the simulated cloud with a mentor profile, the line shared from its bar and all
// the symbol's drawings from the toolbar.
// The interface runs on its simulated bridge. Arguments: the built interface folder and the
// artefacts folder.
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { checks, root, servePage, startWebDriver, until, upCandlePixels } from "../../bench/ui/chart/harness.mjs";

const dist = resolve(process.argv[2] ?? join(root, "apps/desktop/ui/dist"));
const artifacts = process.argv[3] ?? "test-artifacts/e2e-chart-drawing";
mkdirSync(artifacts, { recursive: true });
const { check, fail, finish } = checks("chart drawing in WebKitGTK");

const { base, server } = await servePage(dist);

const driver = await startWebDriver();
try {
  const id = await driver.open(`${base}#chart=XAUUSD&tf=M15&id=chart-wk`);
  const run = (script) => driver.run(id, script);
  const click = (css) => driver.click(id, css);
  const mouse = (points) => driver.mouse(id, points);
  const tools = () => run("return JSON.parse(localStorage.getItem('varnello:drawings:v2') || '[]').map((d) => d.tool).join(',')");

  // Signed in to the simulated cloud with a mentor profile, read when the page starts.
  await run(`localStorage.removeItem('varnello:drawings:v2'); localStorage.setItem('varnello:mt5-setup-done', '1');
    localStorage.setItem('varnello:mock-cloud:session', 'trader@example.com');
    localStorage.setItem('varnello:mock-cloud:mentor:trader@example.com', JSON.stringify({ handle: 'tradewk', displayName: 'Trade WK', followers: 0, pending: 0, paused: false, autoApprove: true }));
    return true`);
  await driver.wd("POST", `/session/${id}/url`, { url: `${base}index.html#chart=XAUUSD&tf=M15&id=chart-wk` });
  // Candles on the chart: green pixels of the up colour on its largest canvas.
  await until(
    async () => (await run(upCandlePixels('[data-testid="chart-container"] canvas'))) > 500,
    "candles on the chart",
  );
  const box = await run(`const r = document.querySelector('[data-testid="chart-container"]').getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height };`);
  const at = (fx, fy) => [box.x + box.w * fx, box.y + box.h * fy];

  await click("aside[aria-label='Chart drawing tools'] button[aria-label^='Trendline']");
  await mouse([0, 1, 2, 3, 4, 5, 6].map((i) => at(0.3 + 0.04 * i, 0.35 + 0.03 * i)));
  const afterLine = await until(async () => ((await tools()) === "TRENDLINE" ? "TRENDLINE" : null), "the trend line in storage", 5_000).catch(async () => tools());
  check(afterLine === "TRENDLINE", `a dragged trend line is stored (${afterLine})`);
  const crosshair = await run(`return document.querySelector("aside[aria-label='Chart drawing tools'] button[aria-pressed='true']")?.getAttribute("aria-label") ?? ""`);
  check(crosshair.startsWith("Crosshair"), `the tool went back to the crosshair (${crosshair})`);
  const barShown = await run(`return document.querySelector("[role=toolbar][aria-label='Selected drawing controls']") !== null`);
  check(barShown, "the new line is selected: its bar shows");

  await click("aside[aria-label='Chart drawing tools'] button[aria-label^='Horizontal Line']");
  await mouse([at(0.6, 0.7)]);
  const afterClick = await until(async () => ((await tools()) === "TRENDLINE,HLINE" ? "TRENDLINE,HLINE" : null), "the horizontal line in storage", 5_000).catch(async () => tools());
  check(afterClick === "TRENDLINE,HLINE", `one click right after choosing the tool places the line (${afterClick})`);

  const shared = () => run("return JSON.parse(localStorage.getItem('varnello:drawings:v2') || '[]').filter((d) => d.shared === true).map((d) => d.tool).join(',')");
  await until(async () => (await run(`return document.querySelector("[aria-label='Selected drawing controls'] button[aria-label='Share with followers']") !== null`)) || null, "the bar's share button", 10_000);
  await click("[aria-label='Selected drawing controls'] button[aria-label='Share with followers']");
  const one = await until(async () => ((await shared()) === "HLINE" ? "HLINE" : null), "the shared line in storage", 5_000).catch(async () => shared());
  check(one === "HLINE", `the bar shares the selected line (${one})`);
  await click("aside[aria-label='Chart drawing tools'] button[aria-label^='Share all XAUUSD drawings']");
  const all = await until(async () => ((await shared()) === "TRENDLINE,HLINE" ? "TRENDLINE,HLINE" : null), "both drawings shared", 5_000).catch(async () => shared());
  check(all === "TRENDLINE,HLINE", `the toolbar shares all the symbol's drawings (${all})`);
  const allTitle = await run(`return document.querySelector("aside[aria-label='Chart drawing tools'] button[aria-label^='All 2 XAUUSD']")?.title ?? ""`);
  check(allTitle === "All 2 XAUUSD drawings are shared with followers. Click to stop sharing them", `the toolbar says all are shared (${allTitle})`);
  writeFileSync(join(artifacts, "chart-drawings-webkit.png"), await driver.screenshot(id));
  await driver.close(id);
} catch (e) {
  fail(e);
} finally {
  driver.stop();
  server.close();
}
finish();
