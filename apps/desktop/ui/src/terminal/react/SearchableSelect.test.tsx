import { act } from "react";
import { describe, expect, it } from "vitest";
import { SearchableSelect, filterGroups, type SelectGroup } from "./SearchableSelect";
import { mountEachTest, typeInto } from "./testRoot";
import { createTerminalStore, type TerminalStore } from "../store";

const groups: SelectGroup[] = [
  { label: "Common", options: [{ value: "UTC", label: "UTC" }, { value: "America/New_York", label: "New York (UTC\u22125)" }] },
  { label: "Asia", options: [{ value: "Asia/Kathmandu", label: "Kathmandu (UTC+5:45)" }, { value: "Asia/Kolkata", label: "Kolkata (UTC+5:30)" }] },
];

describe("searching the select's options", () => {
  it.each([
    ["a city, in any case", "KATH", ["Asia/Kathmandu"]],
    ["an offset typed with a hyphen", "utc-5", ["America/New_York"]],
    ["every word must match", "utc+5 kol", ["Asia/Kolkata"]],
    ["the zone's id", "new_york", ["America/New_York"]],
    ["nothing typed keeps all", "  ", ["UTC", "America/New_York", "Asia/Kathmandu", "Asia/Kolkata"]],
    ["no match leaves no group", "tokyo", []],
  ])("%s", (_, query, values) => {
    expect(filterGroups(groups, query).flatMap((g) => g.options.map((o) => o.value))).toEqual(values);
  });
});

describe("the select control", () => {
  const view = mountEachTest();
  const chosen: string[] = [];
  const press = async (target: Element, key: string) => {
    await act(async () => {
      target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
      await Promise.resolve();
    });
  };

  async function mount(value: string) {
    chosen.length = 0;
    await view.render(
      createTerminalStore() as unknown as TerminalStore,
      <SearchableSelect groups={groups} value={value} label="Timezone" fallbackLabel={value} searchPlaceholder="Search city or UTC offset" onChange={(v) => chosen.push(v)} />,
    );
    return view.host.querySelector("button.vn-sel") as HTMLButtonElement;
  }

  it("shows the chosen option, or the fallback for a value it does not offer", async () => {
    expect((await mount("Asia/Kolkata")).textContent).toContain("Kolkata (UTC+5:30)");
    expect((await mount("Mars/Olympus")).textContent).toContain("Mars/Olympus");
  });

  it("searches, chooses with the keys, and keeps the keys from the page", async () => {
    const button = await mount("UTC");
    act(() => button.click());
    const search = document.querySelector<HTMLInputElement>(".vn-sel-menu input");
    expect(search?.placeholder).toBe("Search city or UTC offset");
    expect(document.activeElement).toBe(search);
    let reachedPage = 0;
    const onPage = () => reachedPage++;
    window.addEventListener("keydown", onPage);
    try {
      await typeInto(search, "utc+5");
      expect([...document.querySelectorAll(".vn-sel-menu [role=option]")].map((o) => o.textContent)).toEqual(["Kathmandu (UTC+5:45)", "Kolkata (UTC+5:30)"]);
      await press(search as Element, "ArrowDown");
      await press(search as Element, "Enter");
      expect(reachedPage).toBe(0);
    } finally {
      window.removeEventListener("keydown", onPage);
    }
    expect(chosen).toEqual(["Asia/Kolkata"]);
    expect(document.querySelector(".vn-sel-menu")).toBeNull();
  });

  it("closes on Escape and on a press outside without choosing", async () => {
    const button = await mount("UTC");
    act(() => button.click());
    await press(document.querySelector(".vn-sel-menu input") as Element, "Escape");
    expect(document.querySelector(".vn-sel-menu")).toBeNull();
    act(() => button.click());
    await act(async () => {
      document.body.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
      await Promise.resolve();
    });
    expect(document.querySelector(".vn-sel-menu")).toBeNull();
    expect(chosen).toEqual([]);
  });
});
