// What the chart benchmark and the web-view chart test share: building and serving the chart
// page, and driving WebKitGTK's MiniBrowser through WebKitWebDriver over loopback.
import { spawn, spawnSync } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import { createServer as netServer } from "node:net";
import { extname, join, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";

export const root = fileURLToPath(new URL("../../..", import.meta.url));
export const ui = join(root, "apps/desktop/ui");
export const pageDir = join(root, "build/bench-chart");
export const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

/** Builds a benchmark page (the chart page unless told) with the interface's own Vite. */
export function buildPage(config = "bench/ui/chart/vite.config.mjs") {
  const built = spawnSync("npx", ["vite", "build", "--config", join(root, config)], { cwd: ui, stdio: "inherit" });
  if (built.status !== 0) throw new Error(`the page of ${config} did not build`);
}

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css" };

/** Serves the built page (or another built folder) on a free loopback port; answers its address and the server. */
export async function servePage(folder = pageDir) {
  const server = createServer(async (req, res) => {
    const path = new URL(req.url ?? "/", "http://127.0.0.1").pathname;
    const file = normalize(join(folder, path === "/" ? "index.html" : path));
    if (!file.startsWith(folder + sep)) return res.writeHead(403).end();
    try {
      const body = await readFile(file);
      res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { base: `http://127.0.0.1:${server.address().port}/`, server };
}

/**
 * A web-view test's checks: `check` prints each one and counts the failures, `fail` counts an
 * error that stopped the test, and `finish` prints the verdict and exits with it.
 */
export function checks(name) {
  let failed = 0;
  return {
    check(ok, what) {
      console.log(`  ${ok ? "ok  " : "FAIL"}  ${what}`);
      if (!ok) failed++;
    },
    fail(e) {
      console.log(`  FAIL  ${e?.message ?? e}`);
      failed++;
    },
    finish() {
      console.log(`${name}: ${failed === 0 ? "passed" : `${failed} failed`}`);
      process.exit(failed === 0 ? 0 : 1);
    },
  };
}

/** Polls `probe` until it answers something truthy, which it returns; fails with `what` after `timeout` ms. */
export async function until(probe, what, timeout = 15_000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((ok) => setTimeout(ok, 100));
  }
}

/** A script answering how many pixels of the candles' up colour the largest canvas under `css` holds. */
export function upCandlePixels(css) {
  return `const c = [...document.querySelectorAll(${JSON.stringify(css)})].find((el) => el.width > 400 && el.height > 300);
    if (!c) return 0;
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i + 1] > 140 && d[i] < 60 && d[i + 2] < 110) n++;
    return n;`;
}

/** Polls the page's result until it is there; a page error fails at once. */
export async function waitResult(read, timeout = 120_000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const r = await read();
    if (r) {
      if (r.error) throw new Error(r.error);
      return r;
    }
    if (Date.now() > deadline) throw new Error("the chart page did not finish");
    await new Promise((ok) => setTimeout(ok, 200));
  }
}

function freePort() {
  return new Promise((ok) => {
    const s = netServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

/** WebKitWebDriver on a port of its own, with a small client of its W3C protocol. */
export async function startWebDriver() {
  const port = await freePort();
  const process = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { stdio: "ignore" });
  const wd = async (method, path, body) => {
    const r = await fetch(`http://127.0.0.1:${port}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await r.json();
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  };
  for (let i = 0; ; i++) {
    try {
      await wd("GET", "/status");
      break;
    } catch (e) {
      if (i > 100) {
        process.kill();
        throw e;
      }
      await new Promise((ok) => setTimeout(ok, 100));
    }
  }
  return {
    pid: process.pid,
    wd,
    /** A MiniBrowser session on `url`; answers its id. */
    async open(url) {
      const session = await wd("POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation"] } } },
      });
      const id = session.sessionId;
      await wd("POST", `/session/${id}/window/rect`, { width: 1440, height: 900 }).catch(() => undefined);
      await wd("POST", `/session/${id}/url`, { url });
      return id;
    },
    run(id, script) {
      return wd("POST", `/session/${id}/execute/sync`, { script, args: [] });
    },
    /** A click of the real mouse on the element the selector finds first. */
    async click(id, css) {
      const element = (await wd("POST", `/session/${id}/element`, { using: "css selector", value: css }))["element-6066-11e4-a52e-4f735466cecf"];
      return wd("POST", `/session/${id}/element/${element}/click`, {});
    },
    /** A real mouse gesture in viewport pixels: press at the first point, move through the rest, release. */
    mouse(id, points) {
      const actions = [];
      points.forEach(([x, y], i) => {
        actions.push({ type: "pointerMove", duration: 30, origin: "viewport", x: Math.round(x), y: Math.round(y) });
        if (i === 0) actions.push({ type: "pointerDown", button: 0 });
      });
      actions.push({ type: "pointerUp", button: 0 });
      return wd("POST", `/session/${id}/actions`, { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }] });
    },
    async screenshot(id) {
      return Buffer.from(await wd("GET", `/session/${id}/screenshot`), "base64");
    },
    close(id) {
      return wd("DELETE", `/session/${id}`);
    },
    stop() {
      process.kill();
    },
  };
}

/** PSS in MiB of every process below `pid` (the browser and its web and network processes). */
export function treePssMiB(pid) {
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
