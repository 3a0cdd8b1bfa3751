import { afterEach, describe, expect, it } from "vitest";
import { FakeShell, removeShell } from "../shell/testing";
import { onJournalChanged } from "./changes";
import { MAX_SHOT_BYTES, SHOT_TEXTS, listShots, readShot, saveShot, sniffImage } from "./shotStore";

afterEach(removeShell);

const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13];
const WEBP = [0x52, 0x49, 0x46, 0x46, 1, 0, 0, 0, 0x57, 0x45, 0x42, 0x50, 0x56];

function inShell(): FakeShell {
  const shell = new FakeShell();
  (globalThis as { varnelloShell?: unknown }).varnelloShell = shell;
  return shell;
}

describe("image signatures", () => {
  it.each([
    ["PNG", PNG, "image/png"],
    ["JPEG", [0xff, 0xd8, 0xff, 0xe0], "image/jpeg"],
    ["WebP", WEBP, "image/webp"],
    ["WebP cut after its name", WEBP.slice(0, 12), null],
    ["RIFF that is not WebP", [...WEBP.slice(0, 8), 0x41, 0x56, 0x49, 0x20, 0], null],
    ["a PNG missing its last signature byte", PNG.slice(0, 7), null],
    ["GIF", [0x47, 0x49, 0x46, 0x38, 0x39, 0x61], null],
    ["SVG text", [...new TextEncoder().encode("<svg xmlns=")], null],
  ])("%s", (_, bytes, mime) => {
    expect(sniffImage(new Uint8Array(bytes))).toBe(mime);
  });
});

describe("the desktop store", () => {
  const native = { id: "backtest/5b0c/7/exit-1700000000000.jpg", account: 0, positionId: 7, kind: "exit", mime: "image/jpeg", size: 4, createdMs: 1700000000000 };

  it("saves through the command, sends the time only when given, and announces the change", async () => {
    const shell = inShell();
    const heard: string[] = [];
    const stop = onJournalChanged(() => heard.push("changed"));
    shell.answers.push(native, native);
    const image = new Blob([new Uint8Array([0xff, 0xd8, 0xff, 0xe0])], { type: "image/jpeg" });
    const owner = { scope: "backtest", session: "5b0c" } as const;
    await expect(saveShot(owner, 7, "exit", image, "2023-11-14T22:13:20.000Z")).resolves.toEqual({
      id: native.id, account: 0, positionId: 7, kind: "exit", mime: "image/jpeg", size: 4, createdAt: "2023-11-14T22:13:20.000Z",
    });
    await saveShot(owner, 7, "exit", image);
    expect(shell.invoked.map((c) => c.headers)).toEqual([
      { "x-scope": "backtest", "x-owner": "5b0c", "x-position": "7", "x-kind": "exit", "x-created": "1700000000000" },
      { "x-scope": "backtest", "x-owner": "5b0c", "x-position": "7", "x-kind": "exit" },
    ]);
    expect(shell.invoked[0]?.args).toEqual(new Uint8Array([0xff, 0xd8, 0xff, 0xe0]));
    await expect.poll(() => heard.length).toBe(2);
    stop();
  });

  it.each([
    [0, true],
    [MAX_SHOT_BYTES, false],
    [MAX_SHOT_BYTES + 1, true],
  ])("an image of %d bytes is refused: %s", async (size, refused) => {
    const shell = inShell();
    shell.answers.push(native);
    const saving = saveShot({ scope: "live", account: 501 }, 7, "manual", new Blob([new Uint8Array(size)]));
    if (refused) await expect(saving).rejects.toThrow(SHOT_TEXTS.tooLarge);
    else await expect(saving).resolves.toMatchObject({ id: native.id });
    expect(shell.invoked.length).toBe(refused ? 0 : 1);
  });

  it.each([
    ["live/501/7/entry-1.png", "image/png"],
    ["live/501/7/entry-1.jpg", "image/jpeg"],
    ["live/501/7/entry-1.webp", "image/webp"],
    ["live/501/7/entry-1.gif", "image/webp"],
  ])("reads %s back as %s", async (id, mime) => {
    inShell().answers.push(new Uint8Array([1, 2, 3]));
    const blob = await readShot(id);
    expect([blob.type, blob.size]).toEqual([mime, 3]);
  });

  it("lists every live account without an owner and passes a refusal on unchanged", async () => {
    const shell = inShell();
    shell.answers.push([{ ...native, id: "live/1/2/manual-5.png", account: 1, positionId: 2, kind: "manual", mime: "image/png", createdMs: 5 }]);
    await expect(listShots("live")).resolves.toEqual([
      { id: "live/1/2/manual-5.png", account: 1, positionId: 2, kind: "manual", mime: "image/png", size: 4, createdAt: "1970-01-01T00:00:00.005Z" },
    ]);
    expect(shell.invoked[0]?.args).toEqual({ scope: "live" });
    shell.rejectWith = "12 screenshots is the most per trade";
    await expect(saveShot({ scope: "live", account: 1 }, 2, "manual", new Blob([new Uint8Array(PNG)]))).rejects.toThrow("12 screenshots is the most per trade");
  });
});
