// Serves the page of what the windows share from the interface's own Vite on a free loopback port,
// with its cache in a scratch folder (the shared node_modules is never written).
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { createServer } from "vite";

const here = fileURLToPath(new URL(".", import.meta.url));
const uiRoot = fileURLToPath(new URL("../../..", import.meta.url));
const repoRoot = fileURLToPath(new URL("../../../../../..", import.meta.url));

export async function serveSharingPage() {
  const cacheDir = await mkdtemp(join(tmpdir(), "varnello-sharing-page-"));
  const server = await createServer({
    configFile: false,
    root: here,
    cacheDir,
    logLevel: "warn",
    clearScreen: false,
    server: { host: "127.0.0.1", port: 0, strictPort: false, hmr: false, fs: { allow: [uiRoot, repoRoot] } },
    // The store's React binding and the journal's readers (through the analytics' components)
    // reach React, which the browser takes only pre-bundled.
    optimizeDeps: { noDiscovery: true, include: ["react", "react/jsx-dev-runtime", "react-dom", "zustand"] },
  });
  await server.listen();
  const address = server.httpServer.address();
  return {
    url: `http://127.0.0.1:${address.port}/`,
    async close() {
      await server.close();
      await rm(cacheDir, { recursive: true, force: true });
    },
  };
}
