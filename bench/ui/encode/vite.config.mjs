// Builds the journal picture encoding benchmark page from the interface's own encoder.
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));

export default {
  root: here,
  base: "./",
  logLevel: "warn",
  server: { fs: { allow: [fileURLToPath(new URL("../../..", import.meta.url))] } },
  build: { outDir: fileURLToPath(new URL("../../../build/bench-encode", import.meta.url)), emptyOutDir: true },
};
