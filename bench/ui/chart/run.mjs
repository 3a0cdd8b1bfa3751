// The chart benchmark: the chart view (its overlay with 1,000 drawings) against the bare
// charting library drawing the same 50,000 bars, in the same run and the same browser:
// Debian's Chromium through Playwright, and WebKitGTK (the program's web view) through
// WebKitWebDriver driving MiniBrowser. Prints one line per figure with its ratio.
// Run: xvfb-run -a node bench/ui/chart/run.mjs   (WebKit needs a display)
import { spawn, spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { createServer as netServer } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("../../..", import.meta.url));
const ui = join(root, "apps/desktop/ui");
const out = join(root, "build/bench-chart");
const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const { chromium } = await import(join(ui, "node_modules/playwright-core/index.mjs"));

const built = spawnSync("npx", ["vite", "build", "--config", "../../../bench/ui/chart/vite.config.mjs"], { cwd: ui, stdio: "inherit" });
if (built.status !== 0) process.exit(1);

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css" };
const server = createServer(async (req, res) => {
  const path = new URL(req.url ?? "/", "http://127.0.0.1").pathname;
  const file = normalize(join(out, path === "/" ? "index.html" : path));
  if (!file.startsWith(out + sep)) return res.writeHead(403).end();
  try {
    const body = await readFile(file);
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" }).end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
const base = `http://127.0.0.1:${server.address().port}/`;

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
  line("frame of one tick, mean", bare.tick.mean, full.tick.mean, "ms", 2);
  console.log(`figure: ${engine} drawings painted at first paint: ${full.drawingsPainted} of ${full.drawings}; layer repaints during 120 ticks: ${full.drawingRepaintsOnTicks}, each of the ${full.liveDrawingsPainted} position drawings in view (which show the open P&L) alone`);
  if (bare.memMiB !== undefined) line("memory of the chart window", bare.memMiB, full.memMiB, "MiB");
}

async function waitResult(read) {
  const deadline = Date.now() + 120_000;
  for (;;) {
    const r = await read();
    if (r) {
      if (r.error) throw new Error(r.error);
      return r;
    }
    if (Date.now() > deadline) throw new Error("the benchmark page did not finish");
    await new Promise((ok) => setTimeout(ok, 200));
  }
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
function freePort() {
  return new Promise((ok) => {
    const s = netServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

/** PSS in MiB of every process below `pid` (the browser and its web and network processes). */
function treePssMiB(pid) {
  const parent = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      parent.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // gone already
    }
  }
  const below = (p) => {
    for (let q = parent.get(p); q !== undefined && q > 1; q = parent.get(q)) if (q === pid) return true;
    return false;
  };
  let kib = 0;
  for (const p of parent.keys()) {
    if (!below(p)) continue;
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${p}/smaps_rollup`, "utf8"));
      if (m) kib += Number(m[1]);
    } catch {
      // gone already
    }
  }
  return kib / 1024;
}

if (!process.env.DISPLAY || !existsSync(MINIBROWSER)) {
  console.log("figure: webkitgtk skipped (needs a display and MiniBrowser; run under xvfb-run)");
} else {
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { stdio: "ignore" });
  const wd = async (method, path, body) => {
    const r = await fetch(`http://127.0.0.1:${port}${path}`, { method, headers: { "content-type": "application/json" }, body: body === undefined ? undefined : JSON.stringify(body) });
    const json = await r.json();
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  };
  try {
    for (let i = 0; ; i++) {
      try {
        await wd("GET", "/status");
        break;
      } catch (e) {
        if (i > 100) throw e;
        await new Promise((ok) => setTimeout(ok, 100));
      }
    }
    const results = {};
    for (const mode of ["bare", "full"]) {
      const session = await wd("POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation", "--geometry=1440x900"] } } },
      });
      const id = session.sessionId;
      await wd("POST", `/session/${id}/window/rect`, { width: 1440, height: 900 }).catch(() => undefined);
      await wd("POST", `/session/${id}/url`, { url: `${base}?mode=${mode}` });
      results[mode] = await waitResult(() => wd("POST", `/session/${id}/execute/sync`, { script: "return window.__benchResult || null", args: [] }));
      results[mode].memMiB = treePssMiB(driver.pid);
      await wd("DELETE", `/session/${id}`);
    }
    report("webkitgtk", results.bare, results.full);
    console.log("note: webkitgtk memory is the PSS of the browser with its web and network processes");
  } finally {
    driver.kill();
  }
}
server.close();
