import { describe, expect, it } from "vitest";
import { ImageAddressCache } from "./imageCache";

describe("the image address cache", () => {
  it("shares one load per picture, pushes out the least recently used and revokes it, and retries a failed load", async () => {
    const revoked: string[] = [];
    let made = 0;
    const cache = new ImageAddressCache(2, (url) => revoked.push(url), () => `blob:${++made}`);
    const loads: string[] = [];
    const load = (id: string) => {
      loads.push(id);
      return id === "bad" && loads.filter((l) => l === "bad").length === 1 ? Promise.reject(new Error("gone")) : Promise.resolve(new Blob([id]));
    };
    expect(await cache.get("a", load)).toBe("blob:1");
    expect(await cache.get("b", load)).toBe("blob:2");
    expect(await cache.get("a", load)).toBe("blob:1");
    // "b" is now the least recently used.
    await cache.get("c", load);
    await Promise.resolve();
    expect(revoked).toEqual(["blob:2"]);
    expect(cache.size).toBe(2);
    await expect(cache.get("bad", load)).rejects.toThrow("gone");
    await Promise.resolve();
    expect(await cache.get("bad", load)).toMatch(/^blob:/);
    expect(loads).toEqual(["a", "b", "c", "bad", "bad"]);
    cache.release("bad");
    await Promise.resolve();
    expect(revoked).toHaveLength(3);
  });
});
