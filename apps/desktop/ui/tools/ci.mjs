// The interface's whole check, in the order a failure is cheapest to find: types,
// lint, unit tests, the production build, then the browser test against that build.

import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync } from "node:fs";
import { fileURLToPath } from "node:url";

const uiRoot = fileURLToPath(new URL("..", import.meta.url));
const unitReport = "test-artifacts/vitest-report.json";
const browserReport = "test-artifacts/browser-report.json";
mkdirSync(new URL("../test-artifacts", import.meta.url), { recursive: true });
for (const f of [unitReport, browserReport]) rmSync(new URL(`../${f}`, import.meta.url), { force: true });

const steps = [
  ["type-check", "npx", ["tsc", "--noEmit", "-p", "tsconfig.json"]],
  ["lint", "npx", ["eslint", "--max-warnings", "0", "."]],
  ["unit tests", "npx", ["vitest", "run", "--reporter=default", "--reporter=json", `--outputFile=${unitReport}`]],
  ["build", "npx", ["vite", "build"]],
  ["browser tests", "node", ["tests/browser/run.mjs"]],
];

const outcome = [];
for (const [name, cmd, args] of steps) {
  console.log(`\n== ${name}: ${cmd} ${args.join(" ")}`);
  const started = Date.now();
  const run = spawnSync(cmd, args, {
    cwd: uiRoot,
    stdio: "inherit",
    env: { ...process.env, NO_COLOR: "1", BROWSER_REPORT: browserReport },
  });
  const ok = run.status === 0;
  outcome.push({ name, ok, secs: ((Date.now() - started) / 1000).toFixed(1) });
  if (!ok) break; // later steps depend on earlier ones (the browser test needs the build)
}

console.log("\n== ui ci summary");
for (const { name, ok, secs } of outcome) console.log(`  ${ok ? "ok  " : "FAIL"}  ${name} (${secs} s)`);
for (const [name] of steps.slice(outcome.length)) console.log(`  skip  ${name}`);
// One closing count over both test runners, for whoever reads the log last.
function counts(file, passedKey, failedKey) {
  try {
    const report = JSON.parse(readFileSync(new URL(`../${file}`, import.meta.url), "utf8"));
    return [Number(report[passedKey]) || 0, Number(report[failedKey]) || 0];
  } catch {
    return [0, 0];
  }
}
const [unitPassed, unitFailed] = counts(unitReport, "numPassedTests", "numFailedTests");
const [browserPassed, browserFailed] = counts(browserReport, "passed", "failed");
const failed = outcome.some((o) => !o.ok);
console.log(`ui tests: ${unitPassed + browserPassed} passed, ${unitFailed + browserFailed} failed`);
console.log(failed ? "ui ci: FAILED" : "ui ci: all steps passed");
process.exit(failed ? 1 : 0);
