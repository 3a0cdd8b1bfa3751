import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";
import layers from "./tools/eslint-layers.js";

// The interface's layers, lowest first (README, "Modules"): a module imports from its own layer
// and those below; a feature reaches another only through that feature's index.
const LAYERS = [
  { name: "platform", folders: ["shell"] },
  { name: "core", folders: ["terminal"] },
  {
    name: "features",
    folders: ["chart", "rules", "setup", "account", "replay", "backtest", "tradingMode", "journal", "analytics", "analyst", "calendar", "community"],
    throughIndex: true,
  },
  { name: "composition", folders: ["app"] },
];

export default tseslint.config(
  { ignores: ["dist/", "node_modules/", "test-artifacts/"] },
  js.configs.recommended,
  ...tseslint.configs.strictTypeChecked,
  {
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
      globals: { ...globals.browser },
    },
    plugins: { "react-hooks": reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "@typescript-eslint/restrict-template-expressions": ["error", { allowNumber: true }],
      "@typescript-eslint/no-confusing-void-expression": "off",
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    files: ["src/**/*.ts", "src/**/*.tsx"],
    plugins: { layers },
    rules: { "layers/order": ["error", { root: "src", layers: LAYERS }] },
  },
  {
    files: ["**/*.js", "**/*.mjs"],
    extends: [tseslint.configs.disableTypeChecked],
    languageOptions: { globals: { ...globals.node } },
  },
  {
    files: ["vite.config.ts", "vitest.bench.config.ts", "tools/**", "tests/**"],
    languageOptions: { globals: { ...globals.node } },
  },
);
