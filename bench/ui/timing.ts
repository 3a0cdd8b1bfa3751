// The mean time of each named benchmark body, kept while Vitest runs it, for the figure lines
// the benchmarks print beside their baselines.

const figures = new Map<string, { runs: number; ms: number }>();

/** `run` wrapped so that each call's time counts towards `name`'s mean. */
export function timed(name: string, run: () => unknown): () => void {
  return () => {
    const t0 = performance.now();
    run();
    const dt = performance.now() - t0;
    const f = figures.get(name) ?? { runs: 0, ms: 0 };
    f.runs++;
    f.ms += dt;
    figures.set(name, f);
  };
}

/** The mean milliseconds of `name`'s calls; NaN before any. */
export function mean(name: string): number {
  const f = figures.get(name);
  return f === undefined ? NaN : f.ms / f.runs;
}
