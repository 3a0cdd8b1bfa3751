// @vitest-environment node
// The layers rule over a small tree written for the test: what it refuses, with its message, and
// what it lets through.

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { ESLint } from "eslint";
import tseslint from "typescript-eslint";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import layers from "./eslint-layers.js";

const LAYERS = [
  { name: "platform", folders: ["shell"] },
  { name: "core", folders: ["terminal"] },
  { name: "features", folders: ["chart", "rules"], throughIndex: true },
  { name: "composition", folders: ["app"] },
];

const TREE = {
  "shell/shell.ts": `export const shell = 1;`,
  "shell/reexport.ts": `export { core } from "../terminal/core";`,
  "terminal/core.ts": `import { shell } from "../shell/shell";\nexport const core = shell;`,
  "terminal/wrongWay.ts": `import { view } from "../chart/view/view";\nexport const x = view;`,
  "terminal/lazy.ts": `export const load = () => import("../app/main");`,
  "terminal/a.ts": `import type { B } from "./b";\nexport interface A { b?: B }`,
  "terminal/b.ts": `import { c } from "./c";\nexport interface B { c: typeof c }`,
  "terminal/c.ts": `import type { A } from "./a";\nexport const c: A | null = null;`,
  "chart/index.ts": `export { view } from "./view/view";`,
  "chart/view/view.ts": `import { core } from "../../terminal/core";\nimport { shell } from "../../shell/shell";\nexport const view = core + shell;`,
  "chart/view/view.test.ts": `import { view } from "./view";\nexport const seen = view;`,
  "rules/throughIndex.ts": `import { view } from "../chart";\nexport const r = view;`,
  "rules/internals.test.ts": `import { view } from "../chart/view/view";\nexport const r = view;`,
  "app/main.ts": `import { view } from "../chart/view/view";\nimport { r } from "../rules/throughIndex";\nexport const main = view + r;`,
  "misc/stray.ts": `export const stray = 1;`,
};

let root;
let byFile;

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), "eslint-layers-"));
  for (const [path, text] of Object.entries(TREE)) {
    const file = join(root, "src", path);
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, `${text}\n`);
  }
  const eslint = new ESLint({
    cwd: root,
    overrideConfigFile: true,
    overrideConfig: [
      {
        files: ["**/*.ts"],
        languageOptions: { parser: tseslint.parser },
        plugins: { layers },
        rules: { "layers/order": ["error", { root: "src", layers: LAYERS }] },
      },
    ],
  });
  const results = await eslint.lintFiles(["src"]);
  byFile = Object.fromEntries(
    results.map((r) => [r.filePath.slice(join(root, "src").length + 1), r.messages.map((m) => `${m.line}: ${m.message}`)]),
  );
});

afterAll(() => rmSync(root, { recursive: true, force: true }));

describe("the layers rule", () => {
  it.each([
    {
      name: "an import against the layers",
      file: "terminal/wrongWay.ts",
      messages: ["1: `terminal/wrongWay.ts` (core) may not import `chart/view/view.ts` (features): a layer imports only from itself and the layers below."],
    },
    {
      name: "an export-from against the layers",
      file: "shell/reexport.ts",
      messages: ["1: `shell/reexport.ts` (platform) may not import `terminal/core.ts` (core): a layer imports only from itself and the layers below."],
    },
    {
      name: "a dynamic import against the layers",
      file: "terminal/lazy.ts",
      messages: ["1: `terminal/lazy.ts` (core) may not import `app/main.ts` (composition): a layer imports only from itself and the layers below."],
    },
    {
      name: "a feature's test reaching into another feature",
      file: "rules/internals.test.ts",
      messages: ["1: `rules/internals.test.ts` may reach the `chart` feature only through `chart/index.ts`, not `chart/view/view.ts`."],
    },
    {
      name: "a folder in no layer",
      file: "misc/stray.ts",
      messages: ["1: `misc/` belongs to no layer of the interface; add it to the layers in eslint.config.js."],
    },
  ])("refuses $name", ({ file, messages }) => {
    expect(byFile[file]).toEqual(messages);
  });

  it("reports a cycle on each of its files, type-only imports included", () => {
    expect(byFile["terminal/a.ts"]).toEqual(["1: Import cycle: terminal/a.ts → terminal/b.ts → terminal/c.ts → terminal/a.ts."]);
    expect(byFile["terminal/b.ts"]).toEqual(["1: Import cycle: terminal/b.ts → terminal/c.ts → terminal/a.ts → terminal/b.ts."]);
    expect(byFile["terminal/c.ts"]).toEqual(["1: Import cycle: terminal/c.ts → terminal/a.ts → terminal/b.ts → terminal/c.ts."]);
  });

  it.each([
    "terminal/core.ts", // down to the platform
    "chart/view/view.ts", // down to the core and the platform
    "chart/view/view.test.ts", // within its own folder
    "chart/index.ts",
    "rules/throughIndex.ts", // another feature through its index
    "app/main.ts", // the composition, to anything below
    "shell/shell.ts",
  ])("lets %s through", (file) => {
    expect(byFile[file]).toEqual([]);
  });
});
