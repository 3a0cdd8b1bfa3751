import { afterEach, describe, expect, it } from "vitest";
import { FakeShell, removeShell } from "../shell/testing";
import { journalShotList, journalShotSave } from "./shots";

afterEach(removeShell);

describe("journal screenshot commands", () => {
  const shot = { id: "live/123/42/entry-1700000000000.png", account: 123, positionId: 42, kind: "entry",
    mime: "image/png", size: 68, createdMs: 1700000000000 };

  it("send the image as the raw body with the placement in x- headers and read the answer", async () => {
    const shell = new FakeShell();
    (globalThis as { varnelloShell?: unknown }).varnelloShell = shell;
    const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47]);
    shell.answers.push(shot, [shot]);
    await expect(
      journalShotSave(png, { scope: "live", owner: "123", positionId: 42, kind: "entry", createdMs: 1700000000000 }),
    ).resolves.toEqual(shot);
    await expect(journalShotList("live")).resolves.toEqual([shot]);
    expect(shell.invoked).toEqual([
      {
        command: "journal_shot_save",
        args: png,
        headers: { "x-scope": "live", "x-owner": "123", "x-position": "42", "x-kind": "entry", "x-created": "1700000000000" },
      },
      { command: "journal_shot_list", args: { scope: "live" }, headers: undefined },
    ]);
  });

  it("reject a malformed answer instead of passing it on", async () => {
    const shell = new FakeShell();
    (globalThis as { varnelloShell?: unknown }).varnelloShell = shell;
    shell.answers.push([{ ...shot, size: "68" }], { ...shot, kind: "other" });
    await expect(journalShotList("live")).rejects.toThrow(/size/);
    await expect(
      journalShotSave(new Uint8Array(1), { scope: "live", owner: "1", positionId: 1, kind: "exit", createdMs: 1 }),
    ).rejects.toThrow(/kind/);
  });
});
