import { beforeEach, describe, expect, it, vi } from "vitest";
import { defaultDrawingStyle } from "../tools/registry";
import { DRAWING_TEMPLATES_KEY, DrawingTemplates, templateKey, type CloudTemplate, type TemplatesBinding } from "./templates";

/** The account's templates in memory; `hold` keeps the next calls waiting until released. */
class FakeTemplates {
  readonly entries = new Map<string, CloudTemplate>();
  readonly calls: string[] = [];
  failing: string | null = null;
  private held: (() => void)[] = [];
  holding = false;
  private async gate(): Promise<void> {
    if (this.holding) await new Promise<void>((ok) => this.held.push(ok));
    if (this.failing !== null) throw new Error(this.failing);
  }
  release(): void {
    this.holding = false;
    for (const ok of this.held.splice(0)) ok();
  }
  binding(account = "trader@example.com"): TemplatesBinding {
    return {
      account,
      list: async () => {
        this.calls.push("list");
        await this.gate();
        return JSON.parse(JSON.stringify([...this.entries.values()])) as unknown;
      },
      save: async (t) => {
        this.calls.push(`save ${t.tool} ${t.kind} ${t.name} ${t.style.color}`);
        await this.gate();
        this.entries.set(templateKey(t.tool, t.kind, t.name), JSON.parse(JSON.stringify(t)) as CloudTemplate);
        return t;
      },
      remove: async (k) => {
        this.calls.push(`remove ${k.tool} ${k.kind} ${k.name}`);
        await this.gate();
        this.entries.delete(templateKey(k.tool, k.kind, k.name));
      },
    };
  }
  put(tool: CloudTemplate["tool"], kind: CloudTemplate["kind"], name: string, color: string): void {
    this.entries.set(templateKey(tool, kind, name), { tool, kind, name, style: { ...defaultDrawingStyle(tool), color } });
  }
}

const style = (tool: string, color: string) => ({ ...defaultDrawingStyle(tool), color });
const settle = () => vi.waitFor(() => undefined).then(() => new Promise((ok) => setTimeout(ok, 0)));

let cloud: FakeTemplates;
beforeEach(() => {
  localStorage.clear();
  cloud = new FakeTemplates();
});

describe("drawing templates in the account", () => {
  it("on the first sign-in adds what the device made and takes what the account has; the account's wins a clash", async () => {
    const t = new DrawingTemplates();
    t.saveStyleTemplate("RECTANGLE", "Mine", style("RECTANGLE", "#111111"));
    t.saveStyleTemplate("RECTANGLE", "Zone", style("RECTANGLE", "#222222"));
    t.setNewDrawingDefault("RECTANGLE", style("RECTANGLE", "#333333"));
    t.setNewDrawingDefault("HLINE", style("HLINE", "#444444"));
    cloud.put("RECTANGLE", "template", "Zone", "#aaaaaa");
    cloud.put("RECTANGLE", "default", "", "#bbbbbb");
    cloud.put("TRENDLINE", "template", "Trend", "#cccccc");
    t.bindTemplatesAccount(cloud.binding());
    await settle();
    // | local (signed out)       | account       | after the sync          |
    // | Mine                     | —             | Mine, uploaded          |
    // | Zone #222                | Zone #aaa     | Zone #aaa               |
    // | RECTANGLE default #333   | default #bbb  | default #bbb            |
    // | HLINE default #444       | —             | default #444, uploaded  |
    // | —                        | Trend         | Trend                   |
    expect(t.listStyleTemplates("RECTANGLE").map((x) => [x.name, x.style.color, x.account])).toEqual([
      ["Mine", "#111111", "trader@example.com"],
      ["Zone", "#aaaaaa", "trader@example.com"],
    ]);
    expect(t.newDrawingStyle("RECTANGLE").color).toBe("#bbbbbb");
    expect(t.newDrawingStyle("HLINE").color).toBe("#444444");
    expect(t.listStyleTemplates("TRENDLINE").map((x) => x.name)).toEqual(["Trend"]);
    expect(cloud.calls.filter((c) => c.startsWith("save")).sort()).toEqual(["save HLINE default  #444444", "save RECTANGLE template Mine #111111"]);
    expect(t.templatesStatus()).toEqual({ account: "trader@example.com", syncing: false, error: null });
  });

  it("drops another account's templates from the device when a new account syncs", async () => {
    const t = new DrawingTemplates();
    cloud.put("RAY", "template", "First's", "#123456");
    t.bindTemplatesAccount(cloud.binding("first@example.com"));
    await settle();
    expect(t.listStyleTemplates("RAY")).toHaveLength(1);
    t.bindTemplatesAccount(null);
    expect(t.listStyleTemplates("RAY")).toHaveLength(1);
    const second = new FakeTemplates();
    t.bindTemplatesAccount(second.binding("second@example.com"));
    await settle();
    expect(t.listStyleTemplates("RAY")).toEqual([]);
    expect(second.calls).toEqual(["list"]);
  });

  it("keeps a template saved during a sync over the list the sync fetched before it", async () => {
    const t = new DrawingTemplates();
    cloud.put("HLINE", "template", "Level", "#aaaaaa");
    cloud.put("HLINE", "template", "Gone", "#aaaaaa");
    cloud.holding = true;
    t.bindTemplatesAccount(cloud.binding());
    t.saveStyleTemplate("HLINE", "Level", style("HLINE", "#00ff00"));
    t.deleteStyleTemplate("HLINE", "Gone");
    cloud.release();
    await settle();
    expect(t.listStyleTemplates("HLINE").map((x) => [x.name, x.style.color])).toEqual([["Level", "#00ff00"]]);
    expect(cloud.entries.has(templateKey("HLINE", "template", "Gone"))).toBe(false);
    expect(cloud.entries.get(templateKey("HLINE", "template", "Level"))?.style.color).toBe("#00ff00");
  });

  it("sends the saves and removes of one template in the order they were made", async () => {
    const t = new DrawingTemplates();
    t.bindTemplatesAccount(cloud.binding());
    await settle();
    cloud.holding = true;
    t.saveStyleTemplate("HLINE", "A", style("HLINE", "#000001"));
    t.deleteStyleTemplate("HLINE", "A");
    t.saveStyleTemplate("HLINE", "A", style("HLINE", "#000002"));
    cloud.release();
    await settle();
    expect(cloud.calls.slice(1)).toEqual(["save HLINE template A #000001", "remove HLINE template A", "save HLINE template A #000002"]);
    expect(cloud.entries.get(templateKey("HLINE", "template", "A"))?.style.color).toBe("#000002");
  });

  it("uploads at the next sync a save that failed while signed in, and shows the failure meanwhile", async () => {
    const t = new DrawingTemplates();
    cloud.put("HLINE", "template", "A", "#aaaaaa");
    t.bindTemplatesAccount(cloud.binding());
    await settle();
    cloud.failing = "Cloud API error (503): busy";
    t.saveStyleTemplate("HLINE", "A", style("HLINE", "#00ff00"));
    await settle();
    expect(t.templatesStatus().error).toBe("Cloud API error (503): busy");
    cloud.failing = null;
    // Another window reads the store the failure marked.
    expect(JSON.parse(localStorage.getItem(DRAWING_TEMPLATES_KEY) ?? "{}")).toMatchObject({ HLINE: { saved: [{ name: "A", dirty: true }] } });
    t.refreshTemplates(0);
    await settle();
    expect(cloud.entries.get(templateKey("HLINE", "template", "A"))?.style.color).toBe("#00ff00");
    expect(t.listStyleTemplates("HLINE")[0]).toEqual({ name: "A", style: expect.objectContaining({ color: "#00ff00" }) as unknown, account: "trader@example.com" });
    expect(t.templatesStatus().error).toBeNull();
  });

  it("re-reads the stored templates before a change, keeping another window's", () => {
    const one = new DrawingTemplates();
    const two = new DrawingTemplates();
    one.listStyleTemplates("HLINE");
    two.saveStyleTemplate("HLINE", "From two", style("HLINE", "#000002"));
    one.saveStyleTemplate("HLINE", "From one", style("HLINE", "#000001"));
    expect(new DrawingTemplates().listStyleTemplates("HLINE").map((x) => x.name)).toEqual(["From one", "From two"]);
  });

  it("reads of the account's list only entries with a known tool, kind and an object style", async () => {
    const t = new DrawingTemplates();
    const binding = cloud.binding();
    binding.list = () =>
      Promise.resolve([
        { tool: "HLINE", kind: "template", name: "ok", style: { color: "#ff0000", lineWidth: 99, label: "x" } },
        { tool: "NOPE", kind: "template", name: "x", style: {} },
        { tool: "HLINE", kind: "other", name: "x", style: {} },
        { tool: "HLINE", kind: "template", name: "list", style: [] },
        { tool: "HLINE", kind: "template", name: "  ", style: {} },
      ]);
    t.bindTemplatesAccount(binding);
    await settle();
    expect(t.listStyleTemplates("HLINE").map((x) => [x.name, x.style.color, x.style.lineWidth, "label" in x.style])).toEqual([["ok", "#ff0000", 2, false]]);
  });
});
