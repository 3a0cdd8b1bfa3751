// The interface's layers, kept by the linter: each folder of src/ belongs to a layer, a module
// imports only from its own layer or those below, a feature reaches another feature only through
// that feature's index, and no chain of imports comes back to where it started.
//
// Relative imports count in every form (import, import type, export-from, dynamic import), tests
// included. The module graph for the cycle check is read from the files once per lint run.

import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";

const SOURCE = /\.(ts|tsx)$/;
const CANDIDATES = ["", ".ts", ".tsx", "/index.ts", "/index.tsx"];
// Import specifiers as the graph reads them from a file's text: from-clauses, side-effect
// imports and dynamic imports. Comments are stripped first so an example in one is no edge.
const SPECIFIER = /(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)["']([^"']+)["']/g;
const COMMENT = /\/\*[\s\S]*?\*\/|(^|[^:])\/\/.*$/gm;

function resolveModule(fromFile, specifier) {
  if (!specifier.startsWith(".")) return null;
  const base = resolve(dirname(fromFile), specifier);
  for (const ending of CANDIDATES) {
    const candidate = base + ending;
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  }
  return null;
}

function sourceFiles(dir, out = []) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) sourceFiles(path, out);
    else if (SOURCE.test(name)) out.push(path);
  }
  return out;
}

/** Every source file's imports of other source files, and the cycles among them. */
function readGraph(root) {
  const edges = new Map();
  for (const file of sourceFiles(root)) {
    const text = readFileSync(file, "utf8").replace(COMMENT, "$1");
    const targets = new Set();
    for (const match of text.matchAll(SPECIFIER)) {
      const target = resolveModule(file, match[1]);
      if (target !== null && SOURCE.test(target)) targets.add(target);
    }
    edges.set(file, [...targets]);
  }
  return { edges, cycleOf: stronglyConnected(edges) };
}

/** Tarjan's components: each file in a cycle maps to the set of files in its cycle. */
function stronglyConnected(edges) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const cycleOf = new Map();
  let next = 0;
  const visit = (file) => {
    index.set(file, next);
    low.set(file, next);
    next++;
    stack.push(file);
    onStack.add(file);
    for (const target of edges.get(file) ?? []) {
      if (!index.has(target)) {
        visit(target);
        low.set(file, Math.min(low.get(file), low.get(target)));
      } else if (onStack.has(target)) {
        low.set(file, Math.min(low.get(file), index.get(target)));
      }
    }
    if (low.get(file) !== index.get(file)) return;
    const members = new Set();
    let member;
    do {
      member = stack.pop();
      onStack.delete(member);
      members.add(member);
    } while (member !== file);
    const selfLoop = (edges.get(file) ?? []).includes(file);
    if (members.size > 1 || selfLoop) for (const m of members) cycleOf.set(m, members);
  };
  for (const file of edges.keys()) if (!index.has(file)) visit(file);
  return cycleOf;
}

/** The shortest way from `from` back to `to` inside one cycle, as file names. */
function cyclePath(edges, members, from, to) {
  const previous = new Map([[from, null]]);
  const queue = [from];
  while (queue.length > 0) {
    const file = queue.shift();
    if (file === to) break;
    for (const target of edges.get(file) ?? []) {
      if (!members.has(target) || previous.has(target)) continue;
      previous.set(target, file);
      queue.push(target);
    }
  }
  const path = [];
  for (let file = to; file !== null && file !== undefined; file = previous.get(file)) path.unshift(file);
  return path;
}

const graphs = new Map();
function graphOf(root) {
  let graph = graphs.get(root);
  if (graph === undefined) {
    graph = readGraph(root);
    graphs.set(root, graph);
  }
  return graph;
}

const order = {
  meta: {
    type: "problem",
    docs: { description: "Imports follow the interface's layers, reach features through their index and form no cycle" },
    schema: [
      {
        type: "object",
        properties: {
          root: { type: "string" },
          /** Lowest first. In a layer `throughIndex`, one folder reaches another only through its index. */
          layers: {
            type: "array",
            items: {
              type: "object",
              properties: {
                name: { type: "string" },
                folders: { type: "array", items: { type: "string" } },
                throughIndex: { type: "boolean" },
              },
              required: ["name", "folders"],
              additionalProperties: false,
            },
          },
        },
        required: ["root", "layers"],
        additionalProperties: false,
      },
    ],
    messages: {
      unplaced: "`{{folder}}/` belongs to no layer of the interface; add it to the layers in eslint.config.js.",
      upward: "`{{from}}` ({{fromLayer}}) may not import `{{to}}` ({{toLayer}}): a layer imports only from itself and the layers below.",
      internals: "`{{from}}` may reach the `{{feature}}` feature only through `{{feature}}/index.ts`, not `{{to}}`.",
      cycle: "Import cycle: {{path}}.",
    },
  },
  create(context) {
    const { root: rootOption, layers } = context.options[0];
    const root = resolve(context.cwd, rootOption);
    const file = context.filename;
    const inRoot = relative(root, file);
    if (inRoot.startsWith("..") || inRoot === file || !SOURCE.test(file)) return {};

    const rank = new Map();
    layers.forEach((layer, i) => layer.folders.forEach((folder) => rank.set(folder, i)));
    const folderOf = (path) => relative(root, path).split(sep)[0];
    const shown = (path) => relative(root, path).split(sep).join("/");
    const home = folderOf(file);
    const graph = graphOf(root);
    const cycle = graph.cycleOf.get(file);

    const check = (node, specifier) => {
      if (typeof specifier !== "string") return;
      const target = resolveModule(file, specifier);
      if (target === null) return;
      const toPath = relative(root, target);
      if (toPath.startsWith("..")) return; // the tables shared with the native side
      const there = folderOf(target);
      if (there !== home && rank.has(home) && rank.has(there)) {
        const from = rank.get(home);
        const to = rank.get(there);
        const data = { from: shown(file), to: shown(target), fromLayer: layers[from].name, toLayer: layers[to].name };
        if (to > from) context.report({ node, messageId: "upward", data });
        else if (to === from && layers[to].throughIndex === true && !/^index\.tsx?$/.test(toPath.slice(there.length + 1))) {
          context.report({ node, messageId: "internals", data: { ...data, feature: there } });
        }
      }
      if (cycle !== undefined && cycle.has(target)) {
        const path = [file, ...cyclePath(graph.edges, cycle, target, file)].map(shown).join(" → ");
        context.report({ node, messageId: "cycle", data: { path } });
      }
    };

    return {
      Program(node) {
        if (!rank.has(home) && inRoot.includes(sep)) context.report({ node, messageId: "unplaced", data: { folder: home } });
      },
      ImportDeclaration: (node) => check(node, node.source.value),
      ExportNamedDeclaration: (node) => node.source && check(node, node.source.value),
      ExportAllDeclaration: (node) => check(node, node.source.value),
      ImportExpression: (node) => node.source.type === "Literal" && check(node, node.source.value),
    };
  },
};

export default { meta: { name: "layers" }, rules: { order } };
