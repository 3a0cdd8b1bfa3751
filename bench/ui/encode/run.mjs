// The journal picture encoding benchmark, in Debian's Chromium and in WebKitGTK (the program's web
// view, through WebKitWebDriver driving MiniBrowser): a 3840×2160 canvas made a stored journal
// picture, beside a plain one-step encode of the same canvas in the same run. Prints one line per
// figure with its ratio. Run: xvfb-run -a node bench/ui/encode/run.mjs   (WebKit needs a display)
import { existsSync } from "node:fs";
import { join } from "node:path";
import { MINIBROWSER, buildPage, root, servePage, startWebDriver, ui, waitResult } from "../chart/harness.mjs";

const { chromium } = await import(join(ui, "node_modules/playwright-core/index.mjs"));
buildPage("bench/ui/encode/vite.config.mjs");
const { base, server } = await servePage(join(root, "build/bench-encode"));

function report(engine, r) {
  for (const name of ["chart", "noise"]) {
    const f = r[name];
    const p = r[`${name}Plain`];
    console.log(
      `figure: ${engine} journal picture of a 3840x2160 ${name} canvas: mean ${f.mean.toFixed(1)} ms, worst ${f.worst.toFixed(1)} ms (goal <= 500 ms worst),` +
        ` ${f.type} of ${Math.round(f.size / 1024)} KB; plain one-step JPEG mean ${p.mean.toFixed(1)} ms, ratio ${(f.mean / p.mean).toFixed(2)}`,
    );
  }
}

try {
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--headless=new"] });
  const page = await browser.newPage();
  await page.goto(base);
  report("chromium", await waitResult(() => page.evaluate(() => window.__benchResult)));
  await browser.close();

  if (existsSync(MINIBROWSER) && process.env.DISPLAY) {
    const driver = await startWebDriver();
    try {
      const id = await driver.open(base);
      report("webkitgtk", await waitResult(() => driver.run(id, "return window.__benchResult || null")));
      await driver.close(id);
    } finally {
      driver.stop();
    }
  } else {
    console.log("note: no display or no MiniBrowser: WebKitGTK not measured");
  }
} finally {
  server.close();
}
