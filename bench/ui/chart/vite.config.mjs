// Builds the chart benchmark page: the chart view's own modules beside the bare library.
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const ui = fileURLToPath(new URL("../../../apps/desktop/ui/", import.meta.url));

export default {
  root: here,
  base: "./",
  logLevel: "warn",
  resolve: { alias: { "lightweight-charts": `${ui}node_modules/lightweight-charts` } },
  server: { fs: { allow: [fileURLToPath(new URL("../../..", import.meta.url))] } },
  build: { outDir: fileURLToPath(new URL("../../../build/bench-chart", import.meta.url)), emptyOutDir: true },
};
