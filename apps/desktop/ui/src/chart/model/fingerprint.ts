// Change fingerprints of drawings: a hash of the record's content that does not depend on the
// order of its keys, so a record read back from the account matches the one this device sent.

/** The record's JSON with object keys sorted and undefined members left out. */
export function canonicalJson(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map((v) => (v === undefined ? "null" : canonicalJson(v))).join(",")}]`;
  if (typeof value === "object" && value !== null) {
    const record = value as Record<string, unknown>;
    const keys = Object.keys(record)
      .filter((k) => record[k] !== undefined)
      .sort();
    return `{${keys.map((k) => `${JSON.stringify(k)}:${canonicalJson(record[k])}`).join(",")}}`;
  }
  // JSON has no text for undefined, functions and symbols.
  return value === undefined || typeof value === "function" || typeof value === "symbol" ? "null" : JSON.stringify(value);
}

/** A 53-bit string hash over the UTF-16 code units (cyrb53). */
export function cyrb53(text: string, seed = 0): number {
  let h1 = 0xdeadbeef ^ seed;
  let h2 = 0x41c6ce57 ^ seed;
  for (let i = 0; i < text.length; i++) {
    const ch = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ ch, 2654435761);
    h2 = Math.imul(h2 ^ ch, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507);
  h1 ^= Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507);
  h2 ^= Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return 4294967296 * (2097151 & h2) + (h1 >>> 0);
}

// Records are never changed in place (every edit makes a new one), so a fingerprint holds for
// the object's life: a drag that replaces one drawing re-hashes that one only.
const cache = new WeakMap<object, string>();

/** The fingerprint of a drawing record, in base 36. */
export function drawingFingerprint(record: object): string {
  let fp = cache.get(record);
  if (fp === undefined) {
    fp = cyrb53(canonicalJson(record)).toString(36);
    cache.set(record, fp);
  }
  return fp;
}
