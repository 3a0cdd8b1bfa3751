import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { mountEachTest, typeInto } from "../../terminal/react/testRoot";
import { createTerminalStore } from "../../terminal/store";
import { drawingTemplates } from "../model/templates";
import { chartStore } from "../store";
import { defaultDrawingStyle } from "../tools/registry";
import { TemplateMenu } from "./TemplateMenu";

const root = mountEachTest();
const line = () => root.host.querySelector(".vn-draw-template__menu p.muted")?.textContent;
const press = async (el: Element | null | undefined) => {
  await act(async () => {
    (el as HTMLElement).click();
    await Promise.resolve();
  });
};

describe("the template menu", () => {
  afterEach(() => drawingTemplates.bindTemplatesAccount(null));

  it("says where templates are kept, syncs on opening, and saves to the account", async () => {
    localStorage.clear();
    const store = createTerminalStore(chartStore);
    const style = defaultDrawingStyle("HLINE");
    await root.render(store, <TemplateMenu tool="HLINE" style={style} apply={() => undefined} />);
    await press(root.host.querySelector(".vn-draw-template > button"));
    expect(line()).toBe("Saved on this device. Sign in to Varnello Cloud to sync.");

    const list = vi.fn(() => Promise.resolve([]));
    const save = vi.fn(() => Promise.resolve({}));
    await act(async () => {
      drawingTemplates.bindTemplatesAccount({ account: "t@example.com", list, save, remove: () => Promise.resolve() });
      await Promise.resolve();
    });
    await vi.waitFor(() => expect(line()).toBe("Synced to t@example.com"));
    await typeInto(root.host.querySelector<HTMLInputElement>("input[aria-label='Template name']"), " Zone ");
    await press(root.host.querySelector(".vn-draw-template__menu form button[type=submit]"));
    expect(save).toHaveBeenCalledWith(expect.objectContaining({ tool: "HLINE", kind: "template", name: "Zone" }));
    expect(root.host.querySelector("button[aria-label='Delete template Zone']")).not.toBeNull();
    expect(list).toHaveBeenCalledTimes(1);
  });
});
