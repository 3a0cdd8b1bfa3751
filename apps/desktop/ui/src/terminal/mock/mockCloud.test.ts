import { beforeEach, describe, expect, it } from "vitest";
import { CloudLiveBus } from "../cloudLive";
import { MockCloud, type MockAccount } from "./mockCloud";

const noRules = {} as MockAccount;

describe("the simulated service's drawings and templates", () => {
  beforeEach(() => localStorage.clear());

  it("keeps each account's drawings by id and templates by tool, kind and name", async () => {
    const cloud = new MockCloud(noRules, new CloudLiveBus());
    await expect(cloud.listDrawings()).rejects.toThrow("Sign in");
    await cloud.login("simulated", "a@example.com", "a-password");
    await cloud.syncDrawings({ upserts: [{ id: "x", symbol: "XAUUSD", data: { v: 1 } }, { id: "y", symbol: "XAUUSD", data: { v: 1 } }], deletes: [] });
    await cloud.syncDrawings({ upserts: [{ id: "x", symbol: "XAUUSD", data: { v: 2 } }], deletes: ["y"] });
    expect(await cloud.listDrawings()).toEqual([{ id: "x", symbol: "XAUUSD", data: { v: 2 } }]);
    await cloud.saveDrawingTemplate({ tool: "HLINE", kind: "template", name: "A", style: { color: "#000001" } });
    await cloud.saveDrawingTemplate({ tool: "HLINE", kind: "template", name: "A", style: { color: "#000002" } });
    await cloud.saveDrawingTemplate({ tool: "HLINE", kind: "default", name: "", style: {} });
    await cloud.deleteDrawingTemplate({ tool: "HLINE", kind: "default", name: "" });
    expect(await cloud.listDrawingTemplates()).toEqual([{ tool: "HLINE", kind: "template", name: "A", style: { color: "#000002" } }]);
    await cloud.logout();
    await cloud.login("simulated", "b@example.com", "b-password");
    expect(await cloud.listDrawings()).toEqual([]);
  });
});
