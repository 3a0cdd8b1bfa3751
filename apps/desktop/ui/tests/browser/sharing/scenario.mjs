// What two pages of one origin share, the same in every engine. The journal screenshot store: what
// one page keeps the other lists and reads, the change signal reaches both, an entry picture
// replaces the trade's earlier one, the twelve-picture limit holds even for saves started
// together, and a picture is taken for what its first bytes say it is. The backtest channel: a
// page that joins while the other runs a backtest mirrors it, its command runs there, and the
// other's stopping turns it live.
// `a` and `b` each answer `call(method, ...args)` with what window.pageTest's method answers
// in that page.

const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 1, 2, 3];
const JPEG = [0xff, 0xd8, 0xff, 0xe0, 0, 16, 9];
const WEBP = [0x52, 0x49, 0x46, 0x46, 6, 0, 0, 0, 0x57, 0x45, 0x42, 0x50, 0x56, 0x50, 0x38];
const GIF = [0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 0];
const LIVE = { scope: "live", account: 501 };
const OTHER = { scope: "live", account: 502 };
const SESSION = { scope: "backtest", session: "8f14e45f-ceea-467f-a0e6-1c3c1e1b0b5a" };

async function until(probe, what, timeout = 5_000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await probe()) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((ok) => setTimeout(ok, 50));
  }
}

export async function journalStoreChecks({ a, b, check, assert, engine }) {
  const saved = (r, what) => {
    assert(r && "ok" in r, `${what}: ${r?.error ?? JSON.stringify(r)}`);
    return r.ok;
  };
  await a.call("clear");

  await check(`${engine}: a picture kept in one page is listed, read and announced in the other`, async () => {
    const heardBefore = await b.call("changes");
    const shot = saved(await a.call("save", LIVE, 7, "entry", PNG, "image/png", "2026-12-30T10:00:00.000Z"), "saving the entry picture");
    assert(shot.account === 501 && shot.positionId === 7 && shot.mime === "image/png" && shot.size === PNG.length, `saved ${JSON.stringify(shot)}`);
    assert(/^live\/501\/7\/entry-1798624800000-[0-9a-f]{8}$/.test(shot.id), `id ${shot.id}`);
    await until(async () => (await b.call("changes")) > heardBefore, "the change signal in the other page");
    const listed = await b.call("list", "live", "501");
    assert(listed.length === 1 && listed[0].id === shot.id && listed[0].createdAt === "2026-12-30T10:00:00.000Z", `the other page lists ${JSON.stringify(listed)}`);
    const read = saved(await b.call("read", shot.id), "reading it in the other page");
    assert(read.type === "image/png" && JSON.stringify(read.bytes) === JSON.stringify(PNG), `read back ${JSON.stringify(read)}`);
  });

  await check(`${engine}: a second entry picture replaces the first`, async () => {
    const second = saved(await b.call("save", LIVE, 7, "entry", JPEG, "image/jpeg"), "the second entry picture");
    const listed = await a.call("list", "live", "501");
    assert(listed.length === 1 && listed[0].id === second.id && listed[0].mime === "image/jpeg", `the trade holds ${JSON.stringify(listed)}`);
  });

  await check(`${engine}: with twelve pictures a new exit picture replaces the old one and a manual one is refused`, async () => {
    await a.call("clear");
    saved(await a.call("save", LIVE, 9, "exit", PNG, "image/png"), "the exit picture");
    for (let i = 0; i < 11; i++) saved(await a.call("save", LIVE, 9, "manual", PNG, "image/png"), `manual picture ${i + 1}`);
    saved(await b.call("save", LIVE, 9, "exit", WEBP, "image/webp"), "a new exit picture on a full trade");
    const refused = await b.call("save", LIVE, 9, "manual", PNG, "image/png");
    assert(refused.error === "12 screenshots is the most per trade", `a thirteenth picture answered ${JSON.stringify(refused)}`);
    const listed = await a.call("list", "live", "501");
    assert(listed.length === 12 && listed.filter((s) => s.kind === "exit").length === 1, `the trade holds ${listed.length} pictures`);
  });

  await check(`${engine}: of two saves started together on a trade with one place left, exactly one is kept`, async () => {
    await a.call("clear");
    for (let i = 0; i < 11; i++) saved(await a.call("save", LIVE, 11, "manual", PNG, "image/png"), `manual picture ${i + 1}`);
    const results = await b.call("race", LIVE, 11, "manual", PNG, 2);
    const kept = results.filter((r) => "ok" in r).length;
    const refusals = results.filter((r) => r.error === "12 screenshots is the most per trade").length;
    assert(kept === 1 && refusals === 1, `the two saves answered ${JSON.stringify(results)}`);
    assert((await a.call("list", "live", "501")).length === 12, "the trade holds more than twelve pictures");
  });

  await check(`${engine}: a picture is taken for what its bytes are, not what it claims`, async () => {
    await a.call("clear");
    const gif = await a.call("save", LIVE, 3, "manual", GIF, "image/png");
    assert(gif.error === "Not a PNG, JPEG or WebP image", `a GIF named PNG answered ${JSON.stringify(gif)}`);
    const empty = await a.call("save", LIVE, 3, "manual", [], "image/png");
    assert(empty.error === "The screenshot is too large", `an empty picture answered ${JSON.stringify(empty)}`);
    const jpeg = saved(await a.call("save", LIVE, 3, "manual", JPEG, "image/png"), "a JPEG named PNG");
    const webp = saved(await a.call("save", LIVE, 3, "manual", WEBP, ""), "a WebP without a type");
    assert(jpeg.mime === "image/jpeg" && webp.mime === "image/webp", `kept as ${jpeg.mime} and ${webp.mime}`);
    assert((await a.call("list", "live", "501")).length === 2, "a refused picture was kept");
  });

  await check(`${engine}: the live scope lists every account by time; a session's pictures go together`, async () => {
    await a.call("clear");
    const late = saved(await a.call("save", LIVE, 1, "manual", PNG, "image/png", "2026-12-30T12:00:00.000Z"), "a late picture");
    const early = saved(await b.call("save", OTHER, 2, "manual", PNG, "image/png", "2026-12-30T08:00:00.000Z"), "an early picture");
    saved(await a.call("save", SESSION, 4, "entry", PNG, "image/png"), "a backtest picture");
    saved(await a.call("save", SESSION, 5, "exit", PNG, "image/png"), "another backtest picture");
    const live = await b.call("list", "live");
    assert(JSON.stringify(live.map((s) => s.id)) === JSON.stringify([early.id, late.id]), `the live scope lists ${JSON.stringify(live.map((s) => s.id))}`);
    const session = await b.call("list", "backtest", SESSION.session);
    assert(session.length === 2 && session.every((s) => s.account === 0), `the session lists ${JSON.stringify(session)}`);
    saved(await b.call("removeSession", SESSION.session), "deleting the session's pictures");
    assert((await a.call("list", "backtest")).length === 0, "the session's pictures stayed");
    saved(await a.call("remove", late.id), "deleting one picture");
    const gone = await b.call("read", late.id);
    assert(gone.error === "This screenshot is no longer on this computer", `a deleted picture reads ${JSON.stringify(gone)}`);
    assert((await b.call("list", "live")).length === 1, "deleting one picture took another");
  });
}

/** The backtest notes and the move of cloud pictures, with both pages at work at once. */
export async function journalMoveChecks({ a, b, check, assert, engine }) {
  await check(`${engine}: a backtest note kept in one page loads in the other`, async () => {
    const session = "6c8f5e0e-7d1a-4b8e-9a43-0c1d2e3f4a5b";
    const kept = await a.call("saveNote", session, 4, "held to the plan");
    assert(kept && "ok" in kept, `saving the note: ${JSON.stringify(kept)}`);
    const notes = await b.call("notes", session);
    assert(JSON.stringify(notes) === JSON.stringify({ 4: "held to the plan" }), `the other page loads ${JSON.stringify(notes)}`);
  });

  await check(`${engine}: two pages moving the cloud's pictures at once keep each picture once`, async () => {
    await a.call("clear");
    const images = Array.from({ length: 6 }, (_, i) => ({ id: `cloud-${i}`, account: 601, positionId: 1 + (i % 2), kind: i < 2 ? "entry" : "manual", mime: "image/png", createdAt: `2026-12-30T1${i}:00:00.000Z` }));
    await a.call("cloudKeep", "mover@example.com", images, PNG);
    const [movedA, movedB] = await Promise.all([a.call("moveCloud", "mover@example.com"), b.call("moveCloud", "mover@example.com")]);
    const local = await a.call("list", "live", "601");
    assert(movedA + movedB === 6 && local.length === 6, `moved ${movedA} and ${movedB}, ${local.length} kept here`);
    assert((await b.call("cloudLeft")) === 0, "pictures stayed in the cloud");
  });
}

const CLOSE = { type: "CLOSE_POSITION", requestId: "cls_1_3", ticket: 3, volume: 0 };

/** `a` plays the main window, `b` a panel window. */
export async function backtestChannelChecks({ a, b, check, assert, engine }) {
  await check(`${engine}: a panel joining while the backtest runs mirrors it, and its command runs in the main window`, async () => {
    await a.call("joinBacktest", true);
    await b.call("joinBacktest", false);
    await until(async () => (await b.call("backtestView")).mode === "backtest", "the panel in backtest mode");
    const answer = await b.call("runBacktest", CLOSE);
    assert(answer === null, `the command answered ${JSON.stringify(answer)}`);
    assert((await a.call("backtestView")).commands === 1, "the main window did not run the command");
    await until(async () => (await b.call("backtestView")).account?.n === 1, "the account after the command in the panel");
  });

  await check(`${engine}: the main window's replay stopping turns the panel live`, async () => {
    await a.call("stopReplay");
    await until(async () => (await b.call("backtestView")).mode === "live", "the panel in live mode");
  });
}
