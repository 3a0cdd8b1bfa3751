// The chart in WebKitGTK, the engine of the program's web view: 50,000 bars and 1,000 drawings
// through the chart view's own controller and overlay, driven by WebKitWebDriver in MiniBrowser
// under the display that with_display.sh gives it. Argument: the artefacts folder.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { buildPage, checks, servePage, startWebDriver, upCandlePixels, waitResult } from "../../bench/ui/chart/harness.mjs";

const artifacts = process.argv[2] ?? "test-artifacts/e2e-chart";
mkdirSync(artifacts, { recursive: true });
const { check, finish } = checks("chart web view");

buildPage();
const { base, server } = await servePage();
const driver = await startWebDriver();
try {
  // Panned as a drag does and then step by step, the settled pane is the one painted afresh.
  const settleId = await driver.open(`${base}?mode=settle`);
  const settle = await waitResult(() => driver.run(settleId, "return window.__benchResult || null"), 280_000);
  writeFileSync(join(artifacts, "chart-panned-settled.png"), await driver.screenshot(settleId));
  check(settle.painted > 100 && settle.movedPixels > 10_000, `the panned view moved ${settle.painted} drawings in view (${settle.movedPixels} pixels changed by the last steps)`);
  // Each resting step is painted by the library twice; the drawings are painted once (twice in the first step after the drag).
  check(settle.restedPaints <= 11, `10 resting steps painted the drawings ${settle.restedPaints} times`);
  check(settle.repaints > 0 && settle.differingPixels === 0, `the settled pane equals a fresh paint of it (${settle.differingPixels} of ${settle.pixels} pixels differ, ${settle.repaints} fresh paints)`);
  await driver.close(settleId);

  const id = await driver.open(`${base}?mode=full`);
  // The full run takes about 100 s alone on this engine without a GPU; a loaded machine needs more.
  const result = await waitResult(() => driver.run(id, "return window.__benchResult || null"), 280_000);
  writeFileSync(join(artifacts, "chart-50000-bars.png"), await driver.screenshot(id));
  check(result.sized === true, `the chart's canvases are sized to the window (${JSON.stringify(result.sized)})`);
  check(result.drawings === 1000, `1,000 drawings loaded (${result.drawings})`);
  check(result.drawingsPainted > 0 && result.drawingsPainted < 1000, `the drawings in view are painted, the others culled (${result.drawingsPainted})`);
  check(
    result.stillRepaintsOnTicks === 0 && result.liveDrawingsPainted < result.drawingsPainted,
    `120 ticks repaint only the ${result.liveDrawingsPainted} position drawings, the other drawings ${result.stillRepaintsOnTicks} times`,
  );
  const painted = await driver.run(id, upCandlePixels("#chart canvas"));
  check(painted > 500, `green candles stand on the chart (${painted} pixels)`);
  await driver.close(id);
} finally {
  driver.stop();
  server.close();
}
finish();
