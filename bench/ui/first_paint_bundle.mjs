#!/usr/bin/env node
// What the first paint of a window needs of the built interface: the page's entry script with
// every chunk it imports statically and the style sheets the page links, then each kind of
// window's own part, beside the whole bundle (what every window parsed before the screens it
// does not show were split off).
//   node bench/ui/first_paint_bundle.mjs [dist folder, default apps/desktop/ui/dist]
import { readFileSync, readdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { gzipSync } from "node:zlib";

const dist = resolve(process.argv[2] ?? new URL("../../apps/desktop/ui/dist", import.meta.url).pathname);
const html = readFileSync(join(dist, "index.html"), "utf8");

function linked(pattern) {
  return [...html.matchAll(pattern)].map((m) => m[1].replace(/^\.\//, ""));
}

const entries = linked(/<script[^>]*type="module"[^>]*src="([^"]+)"/g);
const sheets = linked(/<link[^>]*rel="stylesheet"[^>]*href="([^"]+)"/g);
if (entries.length === 0) {
  console.error(`no module script in ${join(dist, "index.html")}: build the interface first`);
  process.exit(1);
}

// Static imports only: `import("./x.js")` (a screen loaded later) has a parenthesis.
const staticImport = /(?:\bfrom|\bimport)\s*["']\.\/([\w.-]+\.js)["']/g;
function graph(roots) {
  const needed = new Set();
  const queue = [...roots];
  while (queue.length > 0) {
    const file = queue.shift();
    if (needed.has(file)) continue;
    needed.add(file);
    const text = readFileSync(join(dist, file), "utf8");
    const folder = file.includes("/") ? file.slice(0, file.lastIndexOf("/") + 1) : "";
    for (const m of text.matchAll(staticImport)) queue.push(folder + m[1]);
  }
  return needed;
}
const needed = graph(entries);
for (const sheet of sheets) needed.add(sheet);

// Each kind of window then fetches its own part (see app/main.tsx): its chunk, what that imports,
// and the style sheets of those chunks.
const assets = readdirSync(join(dist, "assets"));
function windowPart(chunk) {
  const file = assets.find((f) => f.startsWith(`${chunk}-`) && f.endsWith(".js"));
  if (file === undefined) return null;
  const part = graph([...entries, `assets/${file}`]);
  for (const f of [...part]) {
    const base = f.slice(0, f.lastIndexOf("-") + 1);
    for (const css of assets) if (`assets/${css}`.startsWith(base) && css.endsWith(".css")) part.add(`assets/${css}`);
  }
  for (const sheet of sheets) part.add(sheet);
  return part;
}

function size(files) {
  let raw = 0;
  let gzip = 0;
  for (const f of files) {
    const bytes = readFileSync(join(dist, f));
    raw += bytes.length;
    gzip += gzipSync(bytes).length;
  }
  return { raw, gzip };
}

const all = assets
  .filter((f) => f.endsWith(".js") || f.endsWith(".css"))
  .map((f) => `assets/${f}`);
const first = size(needed);
const whole = size(all);
const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;
const script = (files) => size([...files].filter((f) => f.endsWith(".js")));
console.log(
  `entry (every window): ${kb(first.raw)} (${kb(first.gzip)} gzip) in ${needed.size} files, of which script ${kb(script(needed).raw)}; ` +
    `whole bundle ${kb(whole.raw)} (${kb(whole.gzip)} gzip) in ${all.length} files, script ${kb(script(all).raw)}: ` +
    `${((100 * first.raw) / whole.raw).toFixed(0)}%`,
);
for (const [kind, chunk] of [["main window", "Windows"], ["chart window", "ChartWindow"], ["ticket window", "TicketWindow"]]) {
  const part = windowPart(chunk);
  if (part === null) continue;
  const { raw, gzip } = size(part);
  console.log(`  ${kind}'s first screen: ${kb(raw)} (${kb(gzip)} gzip), of which script ${kb(script(part).raw)}: ${((100 * raw) / whole.raw).toFixed(0)}% of the whole bundle`);
}
