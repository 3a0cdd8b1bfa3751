import "fake-indexeddb/auto";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CloudLiveBus } from "../terminal/cloudLive";
import { MockCloud, type MockAccount, type MockJournalImage } from "../terminal/mock/mockCloud";
import { CLOUD_SHOTS_LOCK, moveCloudShots } from "./cloudShots";
import { listShots, readShot, saveShot } from "./shotStore";

const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13];
const JPEG = [0xff, 0xd8, 0xff, 0xe0, 1];

let logins = 5000;
let emails = 0;

/** A signed-in simulated cloud for a fresh e-mail and account: the store lives for the whole file. */
async function setup() {
  const cloud = new MockCloud({} as MockAccount, new CloudLiveBus());
  const email = `trader${++emails}@example.com`;
  await cloud.login("simulated", email, "a-password");
  const account = ++logins;
  const keep = (id: string, positionId: number, kind: MockJournalImage["kind"], createdAt: string, bytes: number[]) =>
    cloud.keepJournalImage({ id, account, positionId, kind, mime: "image/png", createdAt }, new Uint8Array(bytes));
  return { cloud, email, account, keep };
}

const summary = async (account: number) =>
  (await listShots("live", String(account))).map((s) => `${s.positionId} ${s.kind} ${s.createdAt} ${s.mime}`);

afterEach(() => {
  delete (navigator as { locks?: unknown }).locks;
});

describe("moving the cloud's screenshots", () => {
  it("keeps every picture, never replacing a local entry or exit one, and deletes what it moved", async () => {
    const { cloud, email, account, keep } = await setup();
    const local = await saveShot({ scope: "live", account }, 1, "entry", new Blob([new Uint8Array(JPEG)]), "2026-05-01T09:00:00.000Z");
    keep("c1", 1, "entry", "2026-05-01T10:00:00Z", PNG);
    keep("c2", 2, "exit", "2026-05-01T11:00:00Z", PNG);
    keep("c3", 2, "exit", "2026-05-01T12:00:00Z", JPEG);
    keep("c4", 2, "manual", "not a time", PNG);
    keep("bad", 3, "manual", "2026-05-01T13:00:00Z", [1, 2, 3]);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);

    expect(await moveCloudShots(cloud, email)).toBe(4);
    const shots = await summary(account);
    expect(shots.slice(0, 4)).toEqual([
      `1 entry 2026-05-01T09:00:00.000Z image/jpeg`,
      `1 manual 2026-05-01T10:00:00.000Z image/png`,
      `2 exit 2026-05-01T11:00:00.000Z image/png`,
      `2 manual 2026-05-01T12:00:00.000Z image/jpeg`,
    ]);
    // The one without a readable time is kept at the time of the move.
    expect(shots).toHaveLength(5);
    expect(shots[4]).toMatch(/^2 manual \d{4}-.* image\/png$/);
    expect((await readShot(local.id)).size).toBe(JPEG.length);
    // What failed stays in the cloud; the rest is gone from there.
    expect(((await cloud.journalImagesAll()) as { id: string }[]).map((i) => i.id)).toEqual(["bad"]);
    expect(warn).toHaveBeenCalledWith("Journal screenshot not moved from the cloud:", "Not a PNG, JPEG or WebP image");
  });

  it("runs once per e-mail in the window, and again after a run that failed as a whole", async () => {
    const { cloud, email, account, keep } = await setup();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const list = vi.spyOn(cloud, "journalImagesAll").mockRejectedValueOnce(new Error("Cannot reach cloud API: refused"));
    keep("c1", 1, "manual", "2026-05-01T10:00:00Z", PNG);
    expect(await moveCloudShots(cloud, email)).toBe(0);
    expect(warn).toHaveBeenCalledWith("Journal screenshots not moved from the cloud:", "Cannot reach cloud API: refused");

    const [a, b] = await Promise.all([moveCloudShots(cloud, email), moveCloudShots(cloud, email)]);
    expect([a, b]).toEqual([1, 1]);
    keep("c2", 1, "manual", "2026-05-01T11:00:00Z", PNG);
    expect(await moveCloudShots(cloud, email)).toBe(1);
    expect(list).toHaveBeenCalledTimes(2);
    expect(await summary(account)).toHaveLength(1);
  });

  it("a picture saved here whose cloud delete failed is not saved twice by the next window", async () => {
    const { cloud, email, account, keep } = await setup();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    vi.spyOn(cloud, "journalDeleteImage").mockRejectedValueOnce(new Error("Cannot reach cloud API: refused"));
    keep("c1", 4, "entry", "2026-05-02T10:00:00Z", PNG);
    expect(await moveCloudShots(cloud, email)).toBe(0);
    expect(warn).toHaveBeenCalledWith("Journal screenshot not moved from the cloud:", "Cannot reach cloud API: refused");
    expect(await summary(account)).toEqual(["4 entry 2026-05-02T10:00:00.000Z image/png"]);

    // Another window: a module of its own, so no run of this e-mail yet.
    vi.resetModules();
    const again = await import("./cloudShots");
    expect(await again.moveCloudShots(cloud, email)).toBe(0);
    expect(await summary(account)).toEqual(["4 entry 2026-05-02T10:00:00.000Z image/png"]);
    expect(await cloud.journalImagesAll()).toEqual([]);
  });

  it("lets one window move at a time through the shared lock", async () => {
    // A lock manager that queues the holders of a name, as the browser's does between windows.
    const names: string[] = [];
    let tail = Promise.resolve<unknown>(undefined);
    Object.defineProperty(navigator, "locks", {
      configurable: true,
      value: {
      request: (name: string, callback: () => Promise<unknown>) => {
        names.push(name);
        const run = tail.then(callback);
        tail = run.catch(() => undefined);
        return run;
      },
      },
    });
    const first = await setup();
    const second = await setup();
    first.keep("f1", 1, "manual", "2026-05-01T10:00:00Z", PNG);
    const order: string[] = [];
    let release: () => void = () => undefined;
    const gate = new Promise<void>((r) => (release = r));
    const download = first.cloud.journalImage.bind(first.cloud);
    vi.spyOn(first.cloud, "journalImage").mockImplementation(async (id) => {
      order.push("first downloads");
      await gate;
      order.push("first saved");
      return download(id);
    });
    vi.spyOn(second.cloud, "journalImagesAll").mockImplementation(() => (order.push("second lists"), Promise.resolve([])));
    const runs = [moveCloudShots(first.cloud, first.email), moveCloudShots(second.cloud, second.email)];
    await vi.waitFor(() => expect(order).toEqual(["first downloads"]));
    release();
    expect(await Promise.all(runs)).toEqual([1, 0]);
    expect(order).toEqual(["first downloads", "first saved", "second lists"]);
    expect(names).toEqual([CLOUD_SHOTS_LOCK, CLOUD_SHOTS_LOCK]);
  });
});
