// Screenshots that the web service's journal still holds are moved to this computer when the
// live journal opens: each is saved in the screenshot store, then deleted from the cloud.

import type { CloudFacade } from "../terminal/cloudFacade";
import { errorText } from "../terminal/errors";
import { serviceItems } from "./entries";
import { listShots, saveShot, type JournalShot, type ShotKind } from "./shotStore";

/** Held while a window moves pictures, so two windows never move the same ones at once. */
export const CLOUD_SHOTS_LOCK = "varnello-journal-cloud-shots";

interface CloudImage {
  id: string;
  account: number;
  positionId: number;
  kind: ShotKind;
  createdAt: string | undefined;
}

const KINDS: readonly string[] = ["entry", "exit", "manual"];

function readCloudImage(value: unknown): CloudImage | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== "string" || v.id === "" || typeof v.kind !== "string" || !KINDS.includes(v.kind)) return null;
  if (!Number.isSafeInteger(v.account) || !Number.isSafeInteger(v.positionId)) return null;
  const at = typeof v.createdAt === "string" ? Date.parse(v.createdAt) : NaN;
  return {
    id: v.id,
    account: v.account as number,
    positionId: v.positionId as number,
    kind: v.kind as ShotKind,
    createdAt: Number.isFinite(at) ? new Date(at).toISOString() : undefined,
  };
}

/**
 * The kind the picture is kept as: a trade's entry or exit picture already on this computer is
 * never replaced by a cloud one, which is then kept as an added picture.
 */
function keptKind(image: CloudImage, local: readonly JournalShot[]): ShotKind {
  if (image.kind === "manual") return "manual";
  return local.some((s) => s.positionId === image.positionId && s.kind === image.kind) ? "manual" : image.kind;
}

/**
 * Whether this computer holds the picture already: a run that saved it but was stopped before the
 * cloud's delete (or a window that read the cloud's list before another's deletes reached it)
 * finds it here, and only deletes it from the cloud.
 */
function alreadyHere(image: CloudImage, size: number, local: readonly JournalShot[]): boolean {
  if (image.createdAt === undefined) return false;
  return local.some((s) => s.positionId === image.positionId && s.createdAt === image.createdAt && s.size === size);
}

async function moveAll(cloud: CloudFacade): Promise<number> {
  let moved = 0;
  for (const value of serviceItems(await cloud.journalImagesAll())) {
    try {
      const image = readCloudImage(value);
      if (image === null) throw new Error("the service listed a picture it did not describe");
      const blob = await cloud.journalImage(image.id);
      // Read once per picture: the pictures moved before it are among them.
      const local = await listShots("live", String(image.account));
      const here = alreadyHere(image, blob.size, local);
      if (!here) await saveShot({ scope: "live", account: image.account }, image.positionId, keptKind(image, local), blob, image.createdAt);
      await cloud.journalDeleteImage(image.id);
      if (!here) moved++;
    } catch (e) {
      console.warn("Journal screenshot not moved from the cloud:", errorText(e));
    }
  }
  return moved;
}

/** One window at a time: the next one finds what the first has moved already gone. */
function oneWindowAtATime(cloud: CloudFacade): Promise<number> {
  const locks = typeof navigator === "undefined" ? null : ((navigator as { locks?: LockManager | null }).locks ?? null);
  if (locks === null) return moveAll(cloud);
  // The lock is held until the run settles; its typing nests the promise that it flattens.
  return locks.request(CLOUD_SHOTS_LOCK, () => moveAll(cloud)).then((n) => n);
}

const runs = new Map<string, Promise<number>>();

/**
 * Moves the cloud's pictures to this computer, once per account e-mail in the window's life;
 * answers how many were moved. A run that fails as a whole is forgotten, so a later opening
 * tries again.
 */
export function moveCloudShots(cloud: CloudFacade, email: string): Promise<number> {
  let run = runs.get(email);
  if (run === undefined) {
    run = oneWindowAtATime(cloud).catch((e: unknown) => {
      runs.delete(email);
      console.warn("Journal screenshots not moved from the cloud:", errorText(e));
      return 0;
    });
    runs.set(email, run);
  }
  return run;
}
