// The journal screenshot store in Chromium: two pages of one origin share its IndexedDB.
import { serveJournalPage } from "./journal/server.mjs";
import { journalStoreChecks } from "./journal/scenario.mjs";

export async function journalShotChecks({ context, check, assert, watch }) {
  const served = await serveJournalPage();
  try {
    const open = async (name) => {
      const page = watch(await context.newPage(), name);
      await page.goto(served.url, { waitUntil: "load" });
      await page.waitForFunction(() => document.getElementById("state")?.textContent === "ready");
      return { page, call: (method, ...args) => page.evaluate(([m, a]) => window.journalTest[m](...a), [method, args]) };
    };
    const a = await open("journal page A");
    const b = await open("journal page B");
    await journalStoreChecks({ a, b, check, assert, engine: "Chromium" });
    await a.page.close();
    await b.page.close();
  } finally {
    await served.close();
  }
}
