// Browser test of the built interface: serves dist/ from a loopback server on a free
// port, opens it in Debian's chromium (never a downloaded browser) with a scratch
// profile, and checks what a person would see on the simulated bridge.

import { createServer } from "node:http";
import { mkdtemp, mkdir, readFile, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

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

async function main() {
  await stat(join(distDir, "index.html")).catch(() => {
    throw new Error(`${distDir}/index.html is missing: run "npm run build" first`);
  });
  await stat(browserPath).catch(() => {
    throw new Error(`${browserPath} is missing: install Debian's chromium (apt-get install -y chromium)`);
  });

  const scratch = await mkdtemp(join(tmpdir(), "varnello-ui-browser-"));
  const server = await serveDist();
  const { port } = server.address();
  const baseUrl = `http://127.0.0.1:${port}/`;
  let context;
  try {
    context = await chromium.launchPersistentContext(join(scratch, "profile"), {
      executablePath: browserPath,
      headless: true,
      args: ["--no-sandbox", "--headless=new", "--disable-gpu", "--no-first-run", "--disable-extensions"],
      env: { ...process.env, HOME: scratch, XDG_CONFIG_HOME: join(scratch, "config"), XDG_CACHE_HOME: join(scratch, "cache") },
      viewport: { width: 1280, height: 720 },
    });
    const page = context.pages()[0] ?? (await context.newPage());
    const problems = [];
    page.on("console", (msg) => {
      if (msg.type() === "error") problems.push(`console error: ${msg.text()}`);
    });
    page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
    page.on("requestfailed", (req) => problems.push(`request failed: ${req.url()} ${req.failure()?.errorText ?? ""}`));

    await page.goto(baseUrl, { waitUntil: "load" });

    await check("the simulated bridge is connected and says so", async () => {
      await page.getByTestId("connection-state").filter({ hasText: "Connected" }).waitFor({ timeout: 10_000 });
      await page.getByTestId("simulator-mode").waitFor({ timeout: 5_000 });
      const bridge = await page.getByTestId("bridge-status").innerText();
      assert(bridge.includes("0.8.0-sim"), `bridge status shows "${bridge}"`);
    });

    await check("the simulated account is shown", async () => {
      await page.getByTestId("account-login").filter({ hasText: "10482911" }).waitFor({ timeout: 10_000 });
      const balance = await page.getByTestId("balance").innerText();
      assert(balance === "10,000.00", `balance shows "${balance}"`);
      const equity = await page.getByTestId("equity").innerText();
      assert(/^\d{1,3}(,\d{3})*\.\d{2}$/.test(equity), `equity shows "${equity}"`);
    });

    await check("the open XAUUSD position is listed with a profit", async () => {
      const row = page.getByTestId("position-84729104");
      await row.waitFor({ timeout: 10_000 });
      const text = await row.innerText();
      assert(text.includes("XAUUSD") && text.includes("BUY") && text.includes("0.20"), `row reads "${text}"`);
      assert(text.includes("2641.50") && text.includes("2635.00") && text.includes("2656.00"), `row reads "${text}"`);
      const profit = await row.getByTestId("position-profit").innerText();
      assert(/^[+-]?\d[\d,]*\.\d{2}$/.test(profit) && !profit.startsWith("-0.00"), `profit shows "${profit}"`);
    });

    await check("quotes of the active symbol move", async () => {
      const symbol = await page.getByTestId("active-symbol").innerText();
      assert(symbol === "XAUUSD", `active symbol is "${symbol}"`);
      await page.getByTestId("bid").waitFor({ timeout: 10_000 });
      const first = await page.getByTestId("bid").innerText();
      const ask = await page.getByTestId("ask").innerText();
      assert(/^\d+\.\d{2}$/.test(first) && /^\d+\.\d{2}$/.test(ask), `bid "${first}", ask "${ask}"`);
      assert(Math.abs(Number(ask) - Number(first) - 0.18) < 1e-6, `spread of bid "${first}" and ask "${ask}" is not 18 points`);
      const seen = new Set([first]);
      const deadline = Date.now() + 8_000;
      while (seen.size < 3 && Date.now() < deadline) {
        await page.waitForTimeout(250);
        seen.add(await page.getByTestId("bid").innerText());
      }
      assert(seen.size >= 3, `the bid took only the values ${[...seen].join(", ")} in 8 s`);
    });

    await mkdir(artifactsDir, { recursive: true });
    await page.screenshot({ path: join(artifactsDir, "main-window.png"), fullPage: true });

    await check("the page logged no error", async () => {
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
