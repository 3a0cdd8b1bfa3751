import { describe, expect, it } from "vitest";
import { CloudLiveBus } from "../terminal/cloudLive";
import { IpcCloudClient } from "./facade";

function client(answer: unknown = null) {
  const calls: [string, unknown][] = [];
  const bus = new CloudLiveBus();
  const cloud = new IpcCloudClient(bus, (command, args) => {
    calls.push([command, args]);
    return Promise.resolve(answer);
  });
  return { cloud, calls, bus };
}

describe("the desktop program's cloud client", () => {
  it("sends each call's arguments under the command's keys, absent ones as null", async () => {
    const { cloud, calls } = client();
    await cloud.mentor("follow", "TrendDesk", undefined);
    await cloud.telegramTest();
    await cloud.changePassword("old password", "new password");
    await cloud.analyticsSummary({ from: "2026-01-01" });
    await cloud.deleteDrawingTemplate({ tool: "line", kind: "style", name: "Blue" });
    expect(calls).toEqual([
      ["cloud_mentor", { action: "follow", arg: "TrendDesk", body: null }],
      ["cloud_telegram", { action: "test" }],
      ["cloud_change_password", { currentPassword: "old password", newPassword: "new password" }],
      ["cloud_analytics_summary", { from: "2026-01-01", to: null, account: null, tz: null }],
      ["cloud_delete_drawing_template", { tool: "line", kind: "style", name: "Blue" }],
    ]);
  });

  it("reads the answers strictly and refuses one that does not read", async () => {
    await expect(client({ kind: "verifyEmail", email: "a@b.co" }).cloud.login("u", "a@b.co", "p")).resolves.toEqual({ kind: "verifyEmail", email: "a@b.co" });
    await expect(client({ connected: "yes", syncedTrades: 0 }).cloud.status()).rejects.toThrow("cloud status.connected");
    await expect(client({ kind: "other" }).cloud.login("u", "e", "p")).rejects.toThrow("unknown variant");
    await expect(client([{ id: "1", title: "CPI", currency: "USD", impact: "EXTREME", eventTime: "x" }]).cloud.calendar()).rejects.toThrow("impact");
  });

  it("types an image by its first bytes", async () => {
    const png = await client(new Uint8Array([0x89, 0x50, 1])).cloud.journalImage("a");
    const webp = await client(new TextEncoder().encode("RIFF....WEBPVP8 ")).cloud.journalImage("b");
    const other = await client(new Uint8Array([1, 2, 3])).cloud.journalImage("c");
    expect([png.type, webp.type, other.type]).toEqual(["image/png", "image/webp", "application/octet-stream"]);
    await expect(client({}).cloud.journalImage("d")).rejects.toThrow("not image bytes");
  });

  it("hears live events through the bus, 'up' at once while the stream is up", () => {
    const { cloud, bus } = client();
    bus.publish({ event: "up" });
    const heard: unknown[] = [];
    const stop = cloud.liveEvents((e) => heard.push(e));
    bus.publish({ event: "mentor", mentorId: "m1" });
    stop();
    bus.publish({ event: "following" });
    expect(heard).toEqual([{ event: "up" }, { event: "mentor", mentorId: "m1" }]);
  });
});
