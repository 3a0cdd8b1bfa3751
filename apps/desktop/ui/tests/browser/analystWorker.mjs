// Browser checks of the AI analyst's scan worker: the window's real scanner and the real module
// worker, served by Vite's dev server from the sources, in Debian's chromium.

import { createServer } from "vite";

export async function analystWorkerChecks({ context, uiRoot, check, assert }) {
  const vite = await createServer({ root: uiRoot, configFile: `${uiRoot}/vite.config.ts`, logLevel: "error", server: { host: "127.0.0.1", port: 0, strictPort: false, hmr: false } });
  // An empty page of the dev server's origin to import the modules into (its "/" is the whole app).
  vite.middlewares.use("/__analyst-blank", (_req, res) => {
    res.setHeader("content-type", "text/html; charset=utf-8");
    res.end("<!doctype html><html><head><title>scan worker</title></head><body></body></html>");
  });
  await vite.listen();
  // Not watched for console errors: the crash check makes a worker fail on purpose.
  const page = await context.newPage();
  try {
    const address = vite.httpServer.address();
    await page.goto(`http://127.0.0.1:${address.port}/__analyst-blank`, { waitUntil: "load" });
    // The modules are loaded into the page once; each check makes its own scanner.
    await page.evaluate(async () => {
      const scan = await import("/src/analyst/scan/marketScan.ts");
      const series = await import("/src/analyst/scan/series.ts");
      const fixtures = await import("/src/analyst/scan/testing.ts");
      const input = (entryBars) => ({
        setups: ["SMC", "ICT", "SUPPLY_DEMAND", "TRENDLINE"],
        rr: 2,
        spread: 0.2,
        serverOffsetSec: 7200,
        entry: series.packBars(fixtures.randomWalk(entryBars, 900, 7)),
        htf: series.packBars(fixtures.randomWalk(400, 14400, 3)),
        bias: series.packBars(fixtures.randomWalk(300, 86400, 5)),
      });
      const outcome = (p) => p.then((r) => ({ ok: true, candidates: r.candidates.length, levels: r.levels.length }), (e) => ({ ok: false, name: e.name, message: e.message }));
      window.__analyst = { scan, input, outcome };
    });

    await check("the analyst's worker scans, answers each request under its id and takes the bars over", async () => {
      const r = await page.evaluate(async () => {
        const { scan, input, outcome } = window.__analyst;
        let made = 0;
        const scanner = new scan.MarketScanner(() => {
          made++;
          return new Worker(new URL("/src/analyst/scan/scanWorker.ts", location.origin), { type: "module", name: scan.WORKER_NAME });
        });
        const big = input(6000);
        const small = input(40);
        const both = await Promise.all([outcome(scanner.run(big)), outcome(scanner.run(small)), outcome(scanner.run(input(800)))]);
        return { both, transferred: big.entry.byteLength === 0 && big.htf.byteLength === 0 && big.bias.byteLength === 0, made };
      });
      assert(r.both[0].ok && r.both[0].levels > 0, `the scan answered ${JSON.stringify(r.both[0])}`);
      assert(!r.both[1].ok && r.both[1].message === "Not enough bars to analyse: load more chart history.", `the short series answered ${JSON.stringify(r.both[1])}`);
      assert(r.both[2].ok, `the request after a failed scan answered ${JSON.stringify(r.both[2])}`);
      assert(r.transferred, "the bar buffers were copied, not transferred");
      assert(r.made === 1, `${r.made} workers were made for three requests`);
    });

    await check("cancelling a scan ends the worker, fails every request waiting on it, and the next request gets a new one", async () => {
      const r = await page.evaluate(async () => {
        const { scan, input, outcome } = window.__analyst;
        let made = 0;
        const scanner = new scan.MarketScanner(() => {
          made++;
          return new Worker(new URL("/src/analyst/scan/scanWorker.ts", location.origin), { type: "module" });
        });
        const controller = new AbortController();
        const cancelled = outcome(scanner.run(input(30000), controller.signal));
        const other = outcome(scanner.run(input(3000)));
        controller.abort();
        const early = await outcome(scanner.run(input(800), AbortSignal.abort()));
        const after = await outcome(scanner.run(input(800)));
        return { cancelled: await cancelled, other: await other, early, after, made };
      });
      assert(r.cancelled.name === "AbortError" && r.cancelled.message === "Cancelled.", `the cancelled request ended ${JSON.stringify(r.cancelled)}`);
      assert(!r.other.ok && r.other.message.startsWith("Analysis failed: "), `the other waiting request ended ${JSON.stringify(r.other)}`);
      assert(r.early.name === "AbortError", `an already cancelled request ended ${JSON.stringify(r.early)}`);
      assert(r.after.ok && r.made === 2, `after the cancel: ${JSON.stringify(r.after)}, ${r.made} workers made`);
    });

    await check("a worker that crashes fails its requests with its message and is replaced", async () => {
      const r = await page.evaluate(async () => {
        const { scan, input, outcome } = window.__analyst;
        const broken = URL.createObjectURL(new Blob(["self.onmessage = () => { throw new Error('scanner exploded'); };"], { type: "text/javascript" }));
        let made = 0;
        const scanner = new scan.MarketScanner(() => {
          made++;
          return made === 1 ? new Worker(broken, { type: "module" }) : new Worker(new URL("/src/analyst/scan/scanWorker.ts", location.origin), { type: "module" });
        });
        const crashed = await Promise.all([outcome(scanner.run(input(800))), outcome(scanner.run(input(800)))]);
        const after = await outcome(scanner.run(input(800)));
        return { crashed, after, made };
      });
      for (const c of r.crashed) assert(!c.ok && /^Analysis failed: .*scanner exploded/.test(c.message), `a request on the crashed worker ended ${JSON.stringify(c)}`);
      assert(r.after.ok && r.made === 2, `after the crash: ${JSON.stringify(r.after)}, ${r.made} workers made`);
    });
  } finally {
    await page.close();
    await vite.close();
  }
}
