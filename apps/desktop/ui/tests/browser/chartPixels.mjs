// Reading the chart as a person sees it: the heights at which a line of one colour runs
// across the chart's canvases. A solid line covers its whole row; a dashed one a share of
// it set by its dash.

/**
 * Rows of the chart in `page` (CSS pixels from the chart container's top) where the colour
 * `hex` covers between `min` and `max` of the canvas width. Neighbouring rows are merged
 * into one line unless `merge` is false.
 */
export async function chartLineRows(page, hex, { min = 0.3, max = 1, scope = "", merge = true } = {}) {
  return page.evaluate(
    ({ hex, min, max, scope, merge }) => {
      const want = [1, 3, 5].map((i) => Number.parseInt(hex.slice(i, i + 2), 16));
      const container = document.querySelector(`${scope} [data-testid="chart-container"]`);
      if (!container) return [];
      const top = container.getBoundingClientRect().top;
      const rows = new Map();
      for (const canvas of container.querySelectorAll("canvas")) {
        const rect = canvas.getBoundingClientRect();
        if (rect.width < 200 || rect.height < 100) continue;
        const ctx = canvas.getContext("2d");
        if (!ctx) continue;
        const { width, height } = canvas;
        const data = ctx.getImageData(0, 0, width, height).data;
        const scaleY = rect.height / height;
        for (let y = 0; y < height; y++) {
          let hits = 0;
          for (let x = 0; x < width; x++) {
            const i = (y * width + x) * 4;
            if (Math.abs(data[i] - want[0]) + Math.abs(data[i + 1] - want[1]) + Math.abs(data[i + 2] - want[2]) < 40) hits++;
          }
          const share = hits / width;
          if (share >= min && share <= max) {
            const at = Math.round(rect.top - top + y * scaleY);
            rows.set(at, Math.max(rows.get(at) ?? 0, share));
          }
        }
      }
      const ys = [...rows.keys()].sort((a, b) => a - b);
      if (!merge) return ys;
      const merged = [];
      for (const y of ys) {
        const last = merged[merged.length - 1];
        if (last && y - last.to <= 2) last.to = y;
        else merged.push({ from: y, to: y });
      }
      return merged.map((r) => (r.from + r.to) / 2);
    },
    { hex, min, max, scope, merge },
  );
}
