import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { FakeShell, removeShell } from "../../shell/testing";
import { settle } from "../testing";
import { OutsideLink } from "./OutsideLink";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  removeShell();
  document.body.innerHTML = "";
});

async function renderLink(): Promise<HTMLElement> {
  const host = document.createElement("div");
  document.body.append(host);
  await act(async () => {
    createRoot(host).render(<OutsideLink href="https://example.test/credits">the makers</OutsideLink>);
    await settle();
  });
  return host;
}

async function click(host: HTMLElement): Promise<boolean> {
  let followed = true;
  await act(async () => {
    const event = new MouseEvent("click", { bubbles: true, cancelable: true });
    followed = host.querySelector("a")?.dispatchEvent(event) ?? false;
    await settle();
  });
  return followed;
}

describe("outside links", () => {
  it("inside the desktop program go to the user's browser instead of a window of the page", async () => {
    const shell = new FakeShell();
    (globalThis as { varnelloShell?: unknown }).varnelloShell = shell;
    const host = await renderLink();
    expect(await click(host)).toBe(false);
    expect(shell.invoked.map((c) => [c.command, c.args])).toEqual([["open_in_browser", { url: "https://example.test/credits" }]]);
    expect(host.querySelector("[role=alert]")).toBeNull();

    shell.rejectWith = "Not a web address";
    await click(host);
    expect(host.querySelector("[role=alert]")?.textContent).toContain("Could not open the link: Not a web address");
  });

  it("in a plain browser are followed into a new tab without access back", async () => {
    const host = await renderLink();
    const a = host.querySelector("a");
    expect([a?.target, a?.rel]).toEqual(["_blank", "noreferrer noopener"]);
    expect(await click(host)).toBe(true);
  });
});
