// The AI analyst's panel in WebKitGTK, the engine of the program's web view, with the real mouse
// and keyboard of WebKitWebDriver (MiniBrowser under the display that with_display.sh gives it),
// on the simulated bridge: the chart header's button opens it, a model is chosen, a key of the
// wrong form is refused, and with a key the setup is chosen by its radio button.
// Arguments: the built interface folder and the artefacts folder.
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { root, servePage, startWebDriver } from "../../bench/ui/chart/harness.mjs";

const dist = resolve(process.argv[2] ?? join(root, "apps/desktop/ui/dist"));
const artifacts = process.argv[3] ?? "test-artifacts/e2e-analyst-webview";
mkdirSync(artifacts, { recursive: true });
let failed = 0;
const check = (ok, what) => {
  console.log(`  ${ok ? "ok  " : "FAIL"}  ${what}`);
  if (!ok) failed++;
};

async function until(probe, what, timeout = 15_000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((ok) => setTimeout(ok, 100));
  }
}

const { base, server } = await servePage(dist);
const driver = await startWebDriver();
try {
  const id = await driver.open(`${base}#chart=XAUUSD&tf=M15&id=chart-ai`);
  driver.sessions = [id];
  const run = (script) => driver.run(id, script);
  const element = async (css) => (await driver.wd("POST", `/session/${id}/element`, { using: "css selector", value: css }))["element-6066-11e4-a52e-4f735466cecf"];
  const click = async (css) => driver.wd("POST", `/session/${id}/element/${await element(css)}/click`, {});
  const byText = (selector, text) =>
    run(`const el = [...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.textContent.trim().startsWith(${JSON.stringify(text)}));
         if (!el) return null;
         el.setAttribute("data-pick", "1");
         return true;`);
  const clickText = async (selector, text) => {
    await until(() => byText(selector, text), `"${text}"`);
    await click("[data-pick='1']");
    await run(`document.querySelector("[data-pick='1']")?.removeAttribute("data-pick"); return true`);
  };
  const panelText = () => run(`return document.querySelector("[data-testid='analyst-panel']")?.textContent ?? ""`);

  await run("localStorage.removeItem('varnello:ai-analyst:v1'); localStorage.setItem('varnello:mt5-setup-done', '1'); return true");
  await until(() => run(`return document.querySelector(".vn-chart-header") !== null`), "the chart header");

  await clickText(".vn-chart-header button", "AI Analyst");
  await until(async () => (await panelText()).includes("Varnello never sees the key."), "the model list");
  await clickText(".analyst-model", "GPT-6.2 Sol");
  await until(async () => (await panelText()).includes("Connect your OpenAI API key to use GPT-6.2 Sol."), "the key form");
  const field = await element(".analyst-key input[type='password']");
  await driver.wd("POST", `/session/${id}/element/${field}/value`, { text: "not-a-key" });
  await clickText(".analyst-key button", "Test & save");
  const refused = await until(async () => ((await panelText()).includes("That does not look like a OpenAI key. Starts with sk-.") ? true : null), "the refusal", 5_000).catch(() => false);
  check(refused, "a key of the wrong form is refused with the provider's hint");
  writeFileSync(join(artifacts, "analyst-key-form-webkit.png"), await driver.screenshot(id));

  // A plain browser keeps keys in memory: one left in storage is taken over at the next load.
  await run("localStorage.setItem('varnello:ai-key:openai', 'sk-proj-abcdefghij0123456789'); location.reload(); return true");
  await until(() => run(`return document.querySelector(".vn-chart-header") !== null`), "the chart header after the reload");
  await clickText(".vn-chart-header button", "AI Analyst");
  await until(async () => (await panelText()).includes("What setup are you looking for?"), "the setup view");
  check((await panelText()).includes("GPT-6.2 Sol · key sk-proj…6789"), "the setup view names the model and the masked key");
  await clickText(".analyst-choice", "Trendline");
  const stored = await until(
    () => run(`const v = JSON.parse(localStorage.getItem('varnello:ai-analyst:v1') || 'null'); return v && v.setup === 'TRENDLINE' ? v : null`),
    "the chosen setup stored",
    5_000,
  ).catch(() => null);
  check(stored !== null && stored.modelId === "gpt-6.2-sol", `clicking the Trendline choice stores it (${JSON.stringify(stored)})`);
  const checked = await run(`return [...document.querySelectorAll(".analyst-choice input")].map((i) => i.checked)`);
  check(JSON.stringify(checked) === "[false,false,false,true,false]", `the Trendline radio button is the checked one (${JSON.stringify(checked)})`);
  writeFileSync(join(artifacts, "analyst-setup-webkit.png"), await driver.screenshot(id));
  await clickText("[data-testid='analyst-panel'] button", "›");
  const rail = await until(() => run(`return document.querySelector(".analyst-side.collapsed")?.textContent ?? null`), "the folded rail", 5_000).catch(() => null);
  check(rail !== null && rail.includes("AI Analyst"), `folding leaves the rail (${rail})`);
  await driver.close(id);
} catch (e) {
  console.log(`  FAIL  ${e?.message ?? e}`);
  failed++;
  for (const session of driver.sessions ?? []) writeFileSync(join(artifacts, "analyst-failure-webkit.png"), await driver.screenshot(session).catch(() => Buffer.alloc(0)));
} finally {
  driver.stop();
  server.close();
}
console.log(`AI analyst in WebKitGTK: ${failed === 0 ? "passed" : `${failed} failed`}`);
process.exit(failed === 0 ? 0 : 1);
