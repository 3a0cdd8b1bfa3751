// The times of each named benchmark body, kept while Vitest runs it, for the figure lines the
// benchmarks print beside their baselines.

const figures = new Map<string, number[]>();

/** Counts one time of `ms` milliseconds towards `name`. */
export function record(name: string, ms: number): void {
  const list = figures.get(name) ?? [];
  list.push(ms);
  figures.set(name, list);
}

/** `run` wrapped so that each call's time counts towards `name`. */
export function timed(name: string, run: () => unknown): () => void {
  return () => {
    const t0 = performance.now();
    run();
    record(name, performance.now() - t0);
  };
}

/** The mean milliseconds of `name`'s calls; NaN before any. */
export function mean(name: string): number {
  const list = figures.get(name);
  if (list === undefined || list.length === 0) return NaN;
  return list.reduce((a, b) => a + b, 0) / list.length;
}

/** The 95th percentile of `name`'s times in milliseconds; NaN before any. */
export function p95(name: string): number {
  const list = [...(figures.get(name) ?? [])].sort((a, b) => a - b);
  return list[Math.min(list.length - 1, Math.floor(list.length * 0.95))] ?? NaN;
}
