import { fileURLToPath } from "node:url";
import { defineConfig, mergeConfig } from "vitest/config";
import base from "./vite.config.ts";

const benchDir = fileURLToPath(new URL("../../../bench/ui", import.meta.url));

export default mergeConfig(
  base,
  defineConfig({
    test: {
      environment: "node",
      root: ".",
      dir: benchDir,
      benchmark: { include: [`${benchDir}/**/*.bench.ts`] },
    },
  }),
);
