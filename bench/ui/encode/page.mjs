// The journal picture encoding benchmark page: a 3840×2160 canvas made a journal picture, a
// chart-like one and one of noise (the worst case: it never fits at the first size, so every
// attempt is made), beside a plain encode of the same picture (one draw at 1600×900 and one JPEG
// at the first quality). Leaves the figures in window.__benchResult.
import { encodeJournalImage } from "../../../apps/desktop/ui/src/journal/encode.ts";

const W = 3840;
const H = 2160;
const RUNS = 5;

function chartCanvas() {
  const c = document.createElement("canvas");
  c.width = W;
  c.height = H;
  const g = c.getContext("2d");
  g.fillStyle = "#0b0f17";
  g.fillRect(0, 0, W, H);
  g.strokeStyle = "rgba(140,155,179,0.15)";
  for (let x = 0; x < W; x += 160) g.strokeRect(x, 0, 1, H);
  for (let y = 0; y < H; y += 120) g.strokeRect(0, y, W, 1);
  let price = H / 2;
  for (let i = 0; i < 480; i++) {
    const open = price;
    price += Math.sin(i / 9) * 30 + Math.cos(i / 2.3) * 18;
    const up = price < open;
    g.fillStyle = up ? "#26a69a" : "#ef5350";
    g.fillRect(i * 8, Math.min(open, price), 6, Math.max(2, Math.abs(price - open)));
    g.fillRect(i * 8 + 2, Math.min(open, price) - 20, 2, Math.abs(price - open) + 40);
  }
  g.fillStyle = "#d6dde6";
  g.font = "48px sans-serif";
  g.fillText("XAUUSD · M15 · Entry #84729104", 40, 80);
  return c;
}

function noiseCanvas() {
  const c = document.createElement("canvas");
  c.width = W;
  c.height = H;
  const g = c.getContext("2d");
  const img = g.createImageData(W, H);
  let s = 12345;
  for (let i = 0; i < img.data.length; i++) {
    s = (s * 1103515245 + 12345) >>> 0;
    img.data[i] = i % 4 === 3 ? 255 : s >>> 24;
  }
  g.putImageData(img, 0, 0);
  return c;
}

function plainEncode(source) {
  const c = document.createElement("canvas");
  c.width = 1600;
  c.height = 900;
  c.getContext("2d").drawImage(source, 0, 0, 1600, 900);
  return new Promise((ok) => c.toBlob(ok, "image/jpeg", 0.86));
}

async function timeRuns(run) {
  const ms = [];
  let last = null;
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    last = await run();
    ms.push(performance.now() - t0);
  }
  return { mean: ms.reduce((a, b) => a + b, 0) / ms.length, worst: Math.max(...ms), type: last?.type ?? "none", size: last?.size ?? 0 };
}

async function main() {
  const result = {};
  for (const [name, make] of [["chart", chartCanvas], ["noise", noiseCanvas]]) {
    const source = make();
    result[name] = await timeRuns(() => encodeJournalImage(source));
    result[`${name}Plain`] = await timeRuns(() => plainEncode(source));
  }
  window.__benchResult = result;
}

main().catch((e) => {
  window.__benchResult = { error: String(e?.message ?? e) };
});
