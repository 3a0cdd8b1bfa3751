// Component tests: a React root in a fresh element for every test of the file, with the
// terminal store it renders from, unmounted and disposed after each test.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach } from "vitest";
import type { TerminalStore } from "../store";
import { settle } from "../testing";
import { TerminalStoreContext } from "./storeContext";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface TestRoot {
  readonly host: HTMLDivElement;
  render(store: TerminalStore, node: ReactNode): Promise<void>;
}

/** Types into a field as a person would: the value, then the input event React listens to. */
export async function typeInto(el: HTMLInputElement | null, text: string): Promise<void> {
  if (!el) throw new Error("no field");
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set?.call(el, text);
    el.dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
  });
}

/** Clicks as a person would, then lets what the click started settle. */
export async function clickOn(el: HTMLElement | null | undefined): Promise<void> {
  if (!el) throw new Error("nothing to click");
  await act(async () => {
    el.click();
    await settle();
  });
}

/** The button under `host` whose whole text is `text`. */
export function buttonNamed(host: ParentNode, text: string): HTMLButtonElement {
  const found = [...host.querySelectorAll("button")].find((b) => b.textContent === text);
  if (!found) throw new Error(`no button "${text}"`);
  return found;
}

/** The input of the label under `host` whose text starts with `label`. */
export function fieldNamed(host: ParentNode, label: string): HTMLInputElement {
  const found = [...host.querySelectorAll("label")].find((l) => l.textContent.startsWith(label));
  const input = found?.querySelector("input");
  if (!input) throw new Error(`no field "${label}"`);
  return input;
}

export function mountEachTest(): TestRoot {
  let host: HTMLDivElement | null = null;
  let root: Root | null = null;
  let rendered: TerminalStore | null = null;
  beforeEach(() => {
    localStorage.clear();
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
  });
  afterEach(() => {
    const r = root;
    if (r) act(() => r.unmount());
    host?.remove();
    rendered?.getState().dispose();
    rendered = null;
  });
  return {
    get host() {
      if (!host) throw new Error("no test is running");
      return host;
    },
    async render(store, node) {
      rendered = store;
      await act(async () => {
        root?.render(<TerminalStoreContext.Provider value={store}>{node}</TerminalStoreContext.Provider>);
        await settle();
      });
    },
  };
}
