// The chart benchmark: the chart view (its overlay with 1,000 drawings) against the bare
// charting library drawing the same 50,000 bars, in the same run and the same browser:
// Debian's Chromium through Playwright, and WebKitGTK (the program's web view) through
// WebKitWebDriver driving MiniBrowser. Prints one line per figure with its ratio.
// Run: xvfb-run -a node bench/ui/chart/run.mjs   (WebKit needs a display)
import { existsSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { MINIBROWSER, buildPage, servePage, startWebDriver, treePssMiB, ui, waitResult } from "./harness.mjs";

const { chromium } = await import(join(ui, "node_modules/playwright-core/index.mjs"));
buildPage();
const { base, server } = await servePage();

const fmt = (x, d = 1) => (typeof x === "number" ? x.toFixed(d) : "n/a");
function report(engine, bare, full) {
  if (!bare.sized || !full.sized) {
    console.log(`figure: ${engine}: the chart's canvases were never sized on the benchmark page (bare ${bare.sized}, full ${full.sized}); no figures`);
    return;
  }
  const line = (what, a, b, unit, d = 1) => console.log(`figure: ${engine} ${what}: ${fmt(b, d)} ${unit} (bare library ${fmt(a, d)} ${unit}, ratio ${fmt(b / a, 2)})`);
  line("first paint, 50,000 bars + 1,000 drawings", bare.firstPaintMs, full.firstPaintMs, "ms");
  line("frame while panning, mean", bare.pan.mean, full.pan.mean, "ms", 2);
  line("frame while panning, p95", bare.pan.p95, full.pan.p95, "ms", 2);
  line("frame while panning with its rendering, mean", bare.panRendered.mean, full.panRendered.mean, "ms", 2);
  line("pan step with its rendering and the next frame's repaint, mean", bare.panStep.mean, full.panStep.mean, "ms", 2);
  line("frame while dragging (a step every frame) with its rendering, mean", bare.drag.mean, full.drag.mean, "ms", 2);
  console.log(`figure: ${engine} drawings layer painted ${full.stillPaintsOnPan} times in 120 pan steps`);
  line("frame of one tick, mean", bare.tick.mean, full.tick.mean, "ms", 2);
  console.log(`figure: ${engine} drawings painted at first paint: ${full.drawingsPainted} of ${full.drawings}; during 120 ticks the other drawings were repainted ${full.stillRepaintsOnTicks} times, the ${full.liveDrawingsPainted} position drawings in view (which show the open P&L) ${full.liveRepaintsOnTicks} times`);
  if (bare.memMiB !== undefined) line("memory of the chart window", bare.memMiB, full.memMiB, "MiB");
}

// ---- Chromium ----
const scratch = await mkdtemp(join(tmpdir(), "varnello-chart-bench-"));
try {
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--headless=new", "--enable-precise-memory-info"] });
  const results = {};
  for (const mode of ["bare", "full"]) {
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    await page.goto(`${base}?mode=${mode}`);
    results[mode] = await waitResult(() => page.evaluate(() => window.__benchResult));
    results[mode].memMiB = results[mode].jsHeapMiB;
    await page.close();
  }
  await browser.close();
  report("chromium", results.bare, results.full);
  console.log("note: chromium memory is the page's JS heap");
} finally {
  await rm(scratch, { recursive: true, force: true });
}

// ---- WebKitGTK ----
if (!process.env.DISPLAY || !existsSync(MINIBROWSER)) {
  console.log("figure: webkitgtk skipped (needs a display and MiniBrowser; run under xvfb-run)");
} else {
  const driver = await startWebDriver();
  try {
    const results = {};
    for (const mode of ["bare", "full"]) {
      const id = await driver.open(`${base}?mode=${mode}`);
      results[mode] = await waitResult(() => driver.run(id, "return window.__benchResult || null"));
      results[mode].memMiB = treePssMiB(driver.pid);
      await driver.close(id);
    }
    report("webkitgtk", results.bare, results.full);
    console.log("note: webkitgtk memory is the PSS of the browser with its web and network processes");
  } finally {
    driver.stop();
  }
}
server.close();
