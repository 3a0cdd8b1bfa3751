// What two windows of one origin share in WebKitGTK, the engine of the program's web view: two
// MiniBrowser windows, driven through WebKitWebDriver under the display that with_display.sh
// gives it, share the journal screenshot store's IndexedDB with its change signal, and the
// backtest channel. The page has nothing to look at, so no screenshot is kept.
import { startWebDriver } from "../../bench/ui/chart/harness.mjs";
import { serveSharingPage } from "../../apps/desktop/ui/tests/browser/sharing/server.mjs";
import { backtestChannelChecks, journalMoveChecks, journalStoreChecks } from "../../apps/desktop/ui/tests/browser/sharing/scenario.mjs";

let failed = 0;
let passed = 0;
const check = async (what, fn) => {
  try {
    await fn();
    passed++;
    console.log(`  ok    ${what}`);
  } catch (e) {
    failed++;
    console.log(`  FAIL  ${what}\n        ${e?.message ?? e}`);
  }
};
const assert = (ok, message) => {
  if (!ok) throw new Error(message);
};

const served = await serveSharingPage();
const driver = await startWebDriver();
try {
  const id = await driver.open(served.url);
  const first = await driver.wd("GET", `/session/${id}/window`);
  const second = (await driver.wd("POST", `/session/${id}/window/new`, { type: "window" })).handle;
  await driver.wd("POST", `/session/${id}/window`, { handle: second });
  await driver.wd("POST", `/session/${id}/url`, { url: served.url });
  let current = second;
  // One window at a time answers the driver: switch to the page asked, then call its method.
  // Calls made together (Promise.all) take turns, or one call's switch could land between the
  // other's switch and its script, running both in one page.
  let turn = Promise.resolve();
  const pageOf = (handle) => ({
    call(method, ...args) {
      const run = turn.then(async () => {
        if (current !== handle) {
          await driver.wd("POST", `/session/${id}/window`, { handle });
          current = handle;
        }
        return driver.wd("POST", `/session/${id}/execute/async`, {
          script: "const done = arguments[arguments.length - 1]; const [m, a] = arguments; Promise.resolve(window.pageTest[m](...a)).then(done, (e) => done({ error: String(e) }));",
          args: [method, args],
        });
      });
      turn = run.catch(() => undefined);
      return run;
    },
  });
  const a = pageOf(first);
  const b = pageOf(second);
  for (const handle of [first, second]) {
    await driver.wd("POST", `/session/${id}/window`, { handle });
    current = handle;
    const deadline = Date.now() + 15_000;
    while ((await driver.run(id, "return document.getElementById('state')?.textContent ?? ''")) !== "ready") {
      if (Date.now() > deadline) throw new Error("the page did not start");
      await new Promise((ok) => setTimeout(ok, 100));
    }
  }
  await journalStoreChecks({ a, b, check, assert, engine: "WebKitGTK" });
  await journalMoveChecks({ a, b, check, assert, engine: "WebKitGTK" });
  await backtestChannelChecks({ a, b, check, assert, engine: "WebKitGTK" });
  await driver.close(id).catch(() => undefined);
} catch (e) {
  failed++;
  console.log(`  FAIL  set-up\n        ${e?.message ?? e}`);
} finally {
  driver.stop();
  await served.close();
}
console.log(`what two windows share in WebKitGTK: ${passed} passed, ${failed} failed`);
process.exit(failed > 0 || passed === 0 ? 1 : 0);
