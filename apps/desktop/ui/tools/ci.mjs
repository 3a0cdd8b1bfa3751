// The interface's whole check, in the order a failure is cheapest to find: types,
// lint, unit tests, the production build, then the browser test against that build.

import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";

const uiRoot = fileURLToPath(new URL("..", import.meta.url));

const steps = [
  ["type-check", "npx", ["tsc", "--noEmit", "-p", "tsconfig.json"]],
  ["lint", "npx", ["eslint", "--max-warnings", "0", "."]],
  ["unit tests", "npx", ["vitest", "run"]],
  ["build", "npx", ["vite", "build"]],
  ["browser tests", "node", ["tests/browser/run.mjs"]],
];

const outcome = [];
for (const [name, cmd, args] of steps) {
  console.log(`\n== ${name}: ${cmd} ${args.join(" ")}`);
  const started = Date.now();
  const run = spawnSync(cmd, args, { cwd: uiRoot, stdio: "inherit", env: { ...process.env, FORCE_COLOR: "0" } });
  const ok = run.status === 0;
  outcome.push({ name, ok, secs: ((Date.now() - started) / 1000).toFixed(1) });
  if (!ok) break; // later steps depend on earlier ones (the browser test needs the build)
}

console.log("\n== ui ci summary");
for (const { name, ok, secs } of outcome) console.log(`  ${ok ? "ok  " : "FAIL"}  ${name} (${secs} s)`);
for (const [name] of steps.slice(outcome.length)) console.log(`  skip  ${name}`);
const failed = outcome.some((o) => !o.ok);
console.log(failed ? "ui ci: FAILED" : "ui ci: all steps passed");
process.exit(failed ? 1 : 0);
