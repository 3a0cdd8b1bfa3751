// Object addresses of the journal's pictures, made once per screenshot and shared by every
// thumbnail and viewer that shows it. The cache is bounded: the least recently used address is
// revoked when it is pushed out, so paging through many trades does not keep every picture.

export const IMAGE_CACHE_SIZE = 96;

export class ImageAddressCache {
  private readonly entries = new Map<string, Promise<string>>();

  constructor(
    private readonly limit = IMAGE_CACHE_SIZE,
    private readonly revoke: (url: string) => void = (url) => URL.revokeObjectURL(url),
    private readonly make: (blob: Blob) => string = (blob) => URL.createObjectURL(blob),
  ) {}

  /** The picture's address; a failed load leaves the cache so the next call tries again. */
  get(id: string, load: (id: string) => Promise<Blob>): Promise<string> {
    const kept = this.entries.get(id);
    if (kept !== undefined) {
      // Map order is use order: a hit moves to the newest end.
      this.entries.delete(id);
      this.entries.set(id, kept);
      return kept;
    }
    const made = load(id).then((blob) => this.make(blob));
    this.entries.set(id, made);
    made.catch(() => {
      if (this.entries.get(id) === made) this.entries.delete(id);
    });
    while (this.entries.size > this.limit) {
      const oldest = this.entries.keys().next().value as string;
      this.release(oldest);
    }
    return made;
  }

  /** Forgets the picture and revokes its address once it is made. */
  release(id: string): void {
    const kept = this.entries.get(id);
    if (kept === undefined) return;
    this.entries.delete(id);
    kept.then(this.revoke, () => undefined);
  }

  get size(): number {
    return this.entries.size;
  }
}

/** The window's one cache, for the life of the window. */
export const journalImages = new ImageAddressCache();
