/** Dotted version comparison; anything after the first "-" is ignored, missing or odd parts count 0. */
export function compareVersions(a: string, b: string): number {
  const parts = (v: string) =>
    (v.split("-", 1)[0] ?? "")
      .split(".")
      .map((p) => (/^\d+$/.test(p) ? Number(p) : 0));
  const pa = parts(a);
  const pb = parts(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pa[i] ?? 0) - (pb[i] ?? 0);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  return 0;
}

export function versionAtLeast(version: string, minimum: string): boolean {
  return compareVersions(version, minimum) >= 0;
}
