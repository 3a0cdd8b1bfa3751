// What two pages of one origin share, in Chromium: the journal screenshot store's IndexedDB
// with its change signal, the backtest notes and the move of cloud pictures, and the backtest channel.
import { serveSharingPage } from "./sharing/server.mjs";
import { backtestChannelChecks, journalMoveChecks, journalStoreChecks } from "./sharing/scenario.mjs";

export async function sharingChecks({ context, check, assert, watch }) {
  const served = await serveSharingPage();
  try {
    const open = async (name) => {
      const page = watch(await context.newPage(), name);
      await page.goto(served.url, { waitUntil: "load" });
      await page.waitForFunction(() => document.getElementById("state")?.textContent === "ready");
      return { page, call: (method, ...args) => page.evaluate(([m, a]) => window.pageTest[m](...a), [method, args]) };
    };
    const a = await open("sharing page A");
    const b = await open("sharing page B");
    await journalStoreChecks({ a, b, check, assert, engine: "Chromium" });
    await journalMoveChecks({ a, b, check, assert, engine: "Chromium" });
    await backtestChannelChecks({ a, b, check, assert, engine: "Chromium" });
    await a.page.close();
    await b.page.close();
  } finally {
    await served.close();
  }
}
