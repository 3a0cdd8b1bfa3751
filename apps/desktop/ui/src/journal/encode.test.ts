// The encoder on canvases whose encoded size the test decides (the real engines' encoders are
// checked in the program's own web view), and the file path's checks before decoding.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ENCODE_TEXTS, MAX_ENCODED_BYTES, encodeJournalImage, imageDimensions, imageFileToJournalImage, targetSize } from "./encode";

interface Drawn {
  width: number;
  height: number;
  asked: { type: string; quality: number }[];
}

let drawn: Drawn[];
/** Encoded bytes of a canvas at a quality; the type an engine answers for WebP. */
let encodedBytes: (width: number, height: number, quality: number) => number;
let webpAnswer: string;

beforeEach(() => {
  drawn = [];
  encodedBytes = (w, h) => Math.ceil(w * h * 0.1);
  webpAnswer = "image/webp";
  const make = document.createElement.bind(document);
  vi.spyOn(document, "createElement").mockImplementation((tag: string) => {
    if (tag !== "canvas") return make(tag);
    const record: Drawn = { width: 0, height: 0, asked: [] };
    drawn.push(record);
    return {
      set width(w: number) {
        record.width = w;
      },
      get width() {
        return record.width;
      },
      set height(h: number) {
        record.height = h;
      },
      get height() {
        return record.height;
      },
      getContext: () => ({ drawImage: () => undefined, imageSmoothingEnabled: false, imageSmoothingQuality: "low" }),
      toBlob: (done: (b: Blob | null) => void, type: string, quality: number) => {
        record.asked.push({ type, quality });
        const answered = type === "image/webp" ? webpAnswer : type;
        done(new Blob([new Uint8Array(encodedBytes(record.width, record.height, quality))], { type: answered }));
      },
    } as unknown as HTMLCanvasElement;
  });
});
afterEach(() => vi.restoreAllMocks());

const source = (width: number, height: number) => ({ width, height }) as HTMLCanvasElement;
/** The canvases a picture was drawn on, without the 1×1 one that asks the engine about WebP. */
const pictures = () => drawn.filter((d) => d.width !== 1 || d.height !== 1);

describe("encoding a picture", () => {
  it("draws a 4000×1000 picture at 1600×400 and keeps the first WebP that fits", async () => {
    const blob = await encodeJournalImage(source(4000, 1000));
    expect(pictures().map((d) => [d.width, d.height])).toEqual([[1600, 400]]);
    expect(blob.type).toBe("image/webp");
    expect(pictures()[0]?.asked).toEqual([{ type: "image/webp", quality: 0.86 }]);
  });

  it("tries the lower quality, then smaller sizes, and refuses after the fourth attempt", async () => {
    encodedBytes = () => MAX_ENCODED_BYTES + 1;
    await expect(encodeJournalImage(source(1600, 900))).rejects.toThrow(ENCODE_TEXTS.tooLarge);
    expect(pictures().map((d) => [d.width, d.height])).toEqual([
      [1600, 900],
      [1200, 675],
      [900, 506],
      [675, 380],
    ]);
    expect(pictures()[0]?.asked.map((a) => a.quality)).toEqual([0.86, 0.72]);
  });

  it("shrinks until the picture fits the size cap", async () => {
    // 1600×900 at 0.72 is 1.04 MB; 1200×675 at 0.72 is 583 KB.
    encodedBytes = (w, h, q) => Math.ceil(w * h * (q > 0.8 ? 1 : 0.72));
    const blob = await encodeJournalImage(source(1600, 900));
    expect(blob.size).toBeLessThanOrEqual(MAX_ENCODED_BYTES);
    expect(pictures().map((d) => d.width)).toEqual([1600, 1200]);
  });

  it("writes JPEG at the same quality in an engine without a WebP writer", async () => {
    webpAnswer = "image/png";
    // A fresh module: the encoder remembers what the window's engine can write.
    vi.resetModules();
    const fresh = await import("./encode");
    const blob = await fresh.encodeJournalImage(source(800, 600));
    expect(blob.type).toBe("image/jpeg");
    // The engine was asked about WebP once, on a 1×1 canvas, not with the picture.
    expect(drawn.filter((d) => d.width === 1).flatMap((d) => d.asked)).toEqual([{ type: "image/webp", quality: 0.86 }]);
    expect(pictures()[0]?.asked).toEqual([{ type: "image/jpeg", quality: 0.86 }]);
  });

  it("never upscales and never makes a side of 0", () => {
    expect(targetSize(800, 600)).toEqual({ width: 800, height: 600 });
    expect(targetSize(10_000, 1)).toEqual({ width: 1600, height: 1 });
    expect(targetSize(0, 0)).toEqual({ width: 1, height: 1 });
  });
});

function png(width: number, height: number): Uint8Array<ArrayBuffer> {
  const b = new Uint8Array(33);
  b.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  new DataView(b.buffer).setUint32(16, width);
  new DataView(b.buffer).setUint32(20, height);
  return b;
}

function jpeg(width: number, height: number): Uint8Array {
  // An APP0 segment first, then the baseline frame header.
  return new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0, 0xff, 0xc0, 0, 11, 8, height >> 8, height & 255, width >> 8, width & 255, 3, 0, 0, 0]);
}

describe("the size of an image file from its header", () => {
  it.each([
    ["PNG", png(3840, 2160), { width: 3840, height: 2160 }],
    ["JPEG after an APP0 segment", jpeg(1024, 768), { width: 1024, height: 768 }],
    ["WebP lossy", new Uint8Array([...new TextEncoder().encode("RIFF\0\0\0\0WEBPVP8 "), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x02, 0xe0, 0x01]), { width: 640, height: 480 }],
    ["WebP extended", new Uint8Array([...new TextEncoder().encode("RIFF\0\0\0\0WEBPVP8X"), 0, 0, 0, 0, 0, 0, 0, 0, 0x7f, 0x07, 0, 0x37, 0x04, 0]), { width: 1920, height: 1080 }],
    ["GIF", new Uint8Array([0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x40, 0x01, 0xc8, 0x00]), { width: 320, height: 200 }],
    ["a JPEG cut before its frame", jpeg(1024, 768).slice(0, 12), null],
    ["a PNG claiming 0 × 5", png(0, 5), null],
    ["text", new TextEncoder().encode("not an image at all, just words"), null],
  ])("%s", (_, bytes, size) => {
    expect(imageDimensions(bytes)).toEqual(size);
  });
});

describe("image files", () => {
  it.each([
    ["an SVG", new Blob(["<svg/>"], { type: "image/svg+xml" }), ENCODE_TEXTS.wrongType],
    ["a 50 MB image", new Blob([new Uint8Array(50 * 1024 * 1024)], { type: "image/png" }), ENCODE_TEXTS.fileTooLarge],
    ["a small PNG that unpacks to 400 million pixels", new Blob([png(20_000, 20_000)], { type: "image/png" }), ENCODE_TEXTS.tooManyPixels],
    ["a file whose header does not read", new Blob([new Uint8Array(64)], { type: "image/jpeg" }), ENCODE_TEXTS.unreadable],
  ])("refuses %s before decoding it", async (_, file, text) => {
    const decode = vi.fn();
    vi.stubGlobal("createImageBitmap", decode);
    await expect(imageFileToJournalImage(file)).rejects.toThrow(text);
    expect(decode).not.toHaveBeenCalled();
    vi.unstubAllGlobals();
  });

  it("decodes at most at the stored size and releases the bitmap", async () => {
    const close = vi.fn();
    const decode = vi.fn((_: Blob, o: ImageBitmapOptions) => Promise.resolve({ width: o.resizeWidth, height: o.resizeHeight, close }));
    vi.stubGlobal("createImageBitmap", decode);
    const blob = await imageFileToJournalImage(new Blob([png(3200, 1800)], { type: "image/png" }));
    expect(decode.mock.calls[0]?.[1]).toMatchObject({ resizeWidth: 1600, resizeHeight: 900 });
    expect(blob.size).toBeGreaterThan(0);
    expect(close).toHaveBeenCalledOnce();
    vi.unstubAllGlobals();
  });
});
