import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { setWindowTitle } from "../shell/shell";
import { createTerminalStore } from "../terminal/store";
import { App } from "./App";
import { TerminalStoreContext } from "./storeContext";
import { windowTransport } from "./transportChoice";
import "./app.css";

const APP_TITLE = "Varnello MT5 Terminal";

const store = createTerminalStore();
store.getState().initialize(windowTransport());
window.addEventListener("pagehide", () => store.getState().dispose());
setWindowTitle(APP_TITLE).catch(() => undefined);

const root = document.getElementById("root");
if (!root) throw new Error("The page has no #root element");
createRoot(root).render(
  <StrictMode>
    <TerminalStoreContext.Provider value={store}>
      <App />
    </TerminalStoreContext.Provider>
  </StrictMode>,
);
