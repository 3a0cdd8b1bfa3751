// The AI analyst's panel in WebKitGTK, the engine of the program's web view, with the real mouse
// and keyboard of WebKitWebDriver (MiniBrowser under the display that with_display.sh gives it),
// on the simulated bridge: the chart header's button opens it, a model is chosen, a key of the
// wrong form is refused, and with a key the setup is chosen by its radio button. Then the whole
// analysis in a test build of the interface, whose provider clients may be pointed at the
// loopback stand-in of the providers: history from the simulated bridge, the scan on its worker,
// the verdict, and the plan drawn on the chart into the order ticket.
// Arguments: the built interface folder and the artefacts folder.
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { checks, root, servePage, startWebDriver, ui, until } from "../../bench/ui/chart/harness.mjs";
import { AiSim } from "../../apps/desktop/ui/tests/ai-sim/server.mjs";

const dist = resolve(process.argv[2] ?? join(root, "apps/desktop/ui/dist"));
const artifacts = process.argv[3] ?? "test-artifacts/e2e-analyst-webview";
mkdirSync(artifacts, { recursive: true });
const { check, fail, finish } = checks("AI analyst in WebKitGTK");

const { base, server } = await servePage(dist);
const driver = await startWebDriver();
driver.sessions = [];

/** What the checks do in one MiniBrowser session. */
function session(id) {
  const run = (script) => driver.run(id, script);
  const element = async (css) => (await driver.wd("POST", `/session/${id}/element`, { using: "css selector", value: css }))["element-6066-11e4-a52e-4f735466cecf"];
  const click = async (css) => driver.wd("POST", `/session/${id}/element/${await element(css)}/click`, {});
  const byText = (selector, text) =>
    run(`for (const old of document.querySelectorAll("[data-pick]")) old.removeAttribute("data-pick");
         const el = [...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.textContent.trim().startsWith(${JSON.stringify(text)}));
         if (!el) return null;
         el.setAttribute("data-pick", "1");
         return true;`);
  // The page may replace the node between finding and clicking it (the chart header renders again
  // as the bridge's first messages arrive): then it is found again and clicked.
  const clickText = async (selector, text) => {
    await until(async () => {
      if (!(await byText(selector, text))) return null;
      try {
        await click("[data-pick='1']");
      } catch {
        return null;
      }
      return true;
    }, `"${text}"`);
    await run(`document.querySelector("[data-pick='1']")?.removeAttribute("data-pick"); return true`);
  };
  const panelText = () => run(`return document.querySelector("[data-testid='analyst-panel']")?.textContent ?? ""`);
  // A click on a node that is replaced under the pointer is lost in WebKitGTK: the header's button
  // is clicked again until the panel shows.
  const openPanel = () =>
    until(async () => {
      if (await run(`return document.querySelector("[data-testid='analyst-panel']") !== null`)) return true;
      await clickText(".vn-chart-header button", "AI Analyst");
      return null;
    }, "the AI Analyst panel");
  // location.reload() returns before the page goes: the old page is marked, so that nothing is
  // asked of it (or set on it) once the new one is awaited.
  const reload = async (before) => {
    await run(`${before}
               window.varnelloOldPage = true;
               location.reload();
               return true`);
    // A script sent while the page is going may fail: it is sent again.
    const fresh = () => run(`return window.varnelloOldPage === undefined && document.querySelector(".vn-chart-header") !== null`).catch(() => null);
    await until(fresh, "the chart header after the reload");
  };
  return { run, element, click, clickText, panelText, openPanel, reload };
}

try {
  const id = await driver.open(`${base}#chart=XAUUSD&tf=M15&id=chart-ai`);
  driver.sessions.push(id);
  const { run, element, click, clickText, panelText, openPanel, reload } = session(id);

  await run("localStorage.removeItem('varnello:ai-analyst:v1'); localStorage.setItem('varnello:mt5-setup-done', '1'); return true");
  await until(() => run(`return document.querySelector(".vn-chart-header") !== null`), "the chart header");

  await openPanel();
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
  await reload("localStorage.setItem('varnello:ai-key:openai', 'sk-proj-abcdefghij0123456789');");
  await openPanel();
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
  driver.sessions = [];
  await wholeAnalysis();
} catch (e) {
  fail(e);
  for (const session of driver.sessions ?? []) writeFileSync(join(artifacts, "analyst-failure-webkit.png"), await driver.screenshot(session).catch(() => Buffer.alloc(0)));
} finally {
  driver.stop();
  server.close();
}

async function wholeAnalysis() {
  const built = mkdtempSync(join(tmpdir(), "varnello-analyst-test-build-"));
  const sim = await AiSim.start();
  let testServer = null;
  try {
    const made = spawnSync("npx", ["vite", "build", "--mode", "test", "--outDir", built, "--emptyOutDir", "--logLevel", "error"], { cwd: ui, stdio: "inherit" });
    if (made.status !== 0) throw new Error("the test build of the interface did not build");
    const served = await servePage(built);
    testServer = served.server;
    const id = await driver.open(`${served.base}#chart=XAUUSD&tf=M15&id=chart-ai`);
    driver.sessions.push(id);
    const { run, clickText, panelText, openPanel, reload } = session(id);
    await reload(`localStorage.setItem('varnello:mt5-setup-done', '1');
                  localStorage.setItem('varnello:ai-analyst:v1', JSON.stringify({ modelId: 'gpt-6.2-sol', setup: 'AUTO' }));
                  localStorage.setItem('varnello:ai-key:openai', 'sk-proj-abcdefghij0123456789');
                  localStorage.removeItem('varnello:drawings:v2');`);
    await run(`window.varnelloTestAiBase = ${JSON.stringify(sim.base)}; return true`);
    await openPanel();
    await until(async () => (await panelText()).includes("What setup are you looking for?"), "the setup view");
    // The simulated market is a smooth wave: a setup still waiting for its entry shows on some
    // timeframes at a time and not on others, so the analysis moves down the chart's timeframes
    // until the scan holds a candidate for the verdict to take.
    let hasPlan = false;
    for (const [n, timeframe] of ["M15", "M5", "M30", "H1", "H4"].entries()) {
      if (n > 0) {
        await clickText(".vn-chart-header button", timeframe);
        await clickText("[data-testid='analyst-result'] button", "New analysis");
      }
      sim.reset();
      await clickText("[data-testid='analyst-panel'] button", "Analyse chart");
      if (n === 0) {
        const progress = await until(() => run(`return document.querySelector("[data-testid='analyst-progress']")?.textContent ?? null`), "the progress view", 5_000).catch(() => null);
        check(progress !== null, `the analysis shows its progress (${progress})`);
      }
      const done = await until(
        () => run(`return document.querySelector("[data-testid='analyst-result']") !== null || document.querySelector("[data-testid='analyst-panel'] .error")?.textContent || null`),
        "the result",
        120_000,
      );
      if (n === 0) {
        check(done === true, `the analysis ends in a result (${done})`);
        const asked = sim.requests.filter((r) => r.path === "/v1/responses");
        check(asked.length === 1 && asked[0].headers.authorization === "Bearer sk-proj-abcdefghij0123456789", `the provider was asked once with the key in its header (${asked.length})`);
        const prompt = asked.length === 1 ? JSON.parse(asked[0].body).input : "";
        check(prompt.startsWith("Scan of XAUUSD (entry timeframe M15):"), "the prompt carries the scan of the chart's symbol");
        const text = await panelText();
        check(text.includes("XAUUSD · D1 → H4 → M15 · GPT-6.2 Sol"), "the result names the market, the timeframes and the model");
        check(text.includes("All setups, last year"), "the result lists every setup's year");
        writeFileSync(join(artifacts, "analyst-result-webkit.png"), await driver.screenshot(id));
      }
      if (done !== true) break;
      hasPlan = await run(`return [...document.querySelectorAll("[data-testid='analyst-result'] button")].some((b) => b.textContent === "Draw on chart")`);
      if (hasPlan) break;
    }
    check(hasPlan, "on one of the timeframes the verdict on the scan's first candidate gives a plan to draw");
    if (hasPlan) {
      await clickText("[data-testid='analyst-result'] button", "Draw on chart");
      const tools = await until(
        () => run(`const t = JSON.parse(localStorage.getItem('varnello:drawings:v2') || '[]').map((d) => d.tool); return t.some((x) => x.endsWith('_POSITION')) ? t : null`),
        "the plan's drawings in storage",
        5_000,
      ).catch(() => null);
      check(tools !== null, `the plan is drawn on the chart (${JSON.stringify(tools)})`);
      const drawn = await run(`return [...document.querySelectorAll("[data-testid='analyst-result'] button")].find((b) => b.textContent === "Drawn on chart")?.disabled ?? false`);
      check(drawn, "the button then reads Drawn on chart and is disabled");
      const stops = await until(() => run(`const sl = document.querySelector('#ticket-sl')?.value; return sl ? sl : null`), "the ticket's stop", 5_000).catch(() => null);
      check(stops !== null && Number(stops) > 0, `the order ticket takes the plan's stop (${stops})`);
      writeFileSync(join(artifacts, "analyst-plan-drawn-webkit.png"), await driver.screenshot(id));
    }
    await driver.close(id);
    driver.sessions = [];
  } finally {
    testServer?.close();
    await sim.stop();
    rmSync(built, { recursive: true, force: true });
  }
}
finish();
