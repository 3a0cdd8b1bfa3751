// Journal pictures: a chart image or an image file made small enough to keep twelve per trade.
// WebP where the engine can write it, else JPEG at the same quality; smaller and smaller until
// it fits. A file's size in pixels is read from its header before anything decodes it, so a
// small file that unpacks into a huge bitmap is refused instead of filling the memory.

export const LONGEST_SIDE = 1600;
export const QUALITIES = [0.86, 0.72] as const;
export const MAX_ENCODED_BYTES = 921_600;
export const ENCODE_ATTEMPTS = 4;
export const SHRINK = 0.75;
export const MAX_FILE_BYTES = 41_943_040;
/** A picture wider and taller than this is refused before decoding (a 8K screen is 33 M). */
export const MAX_FILE_PIXELS = 50_000_000;
/** How much of a file is read to find its size in pixels: JPEG metadata can come first. */
const HEADER_BYTES = 512 * 1024;

export const ACCEPTED_FILE_TYPES = ["image/png", "image/jpeg", "image/webp", "image/gif", "image/bmp"] as const;

export const ENCODE_TEXTS = {
  noContext: "Could not prepare the image",
  tooLarge: "The image is too large to store",
  wrongType: "Choose a PNG, JPEG or WebP image",
  fileTooLarge: "The image is larger than 40 MB",
  unreadable: "Could not read that image",
  tooManyPixels: "The image has more than 50 million pixels",
} as const;

export interface Size {
  width: number;
  height: number;
}

/** The size that fits the longest side, never upscaled, never 0. */
export function targetSize(width: number, height: number): Size {
  const s = Math.min(1, LONGEST_SIDE / Math.max(width, height, 1));
  return { width: Math.max(1, Math.round(width * s)), height: Math.max(1, Math.round(height * s)) };
}

function toBlob(canvas: HTMLCanvasElement, type: string, quality: number): Promise<Blob | null> {
  return new Promise((resolve) => {
    try {
      canvas.toBlob(resolve, type, quality);
    } catch {
      resolve(null);
    }
  });
}

// Learnt once per window from a 1×1 canvas: an engine without a WebP writer answers PNG, and
// finding that out on the picture itself would cost a full PNG encode of it.
let webpWritable: Promise<boolean> | null = null;

function canWriteWebp(): Promise<boolean> {
  webpWritable ??= (async () => {
    const probe = document.createElement("canvas");
    probe.width = 1;
    probe.height = 1;
    const blob = await toBlob(probe, "image/webp", QUALITIES[0]);
    return blob !== null && blob.type === "image/webp";
  })();
  return webpWritable;
}

async function encodeAt(canvas: HTMLCanvasElement, quality: number): Promise<Blob | null> {
  if (await canWriteWebp()) {
    const webp = await toBlob(canvas, "image/webp", quality);
    if (webp !== null && webp.type === "image/webp") return webp;
  }
  return toBlob(canvas, "image/jpeg", quality);
}

type Source = HTMLCanvasElement | ImageBitmap;

/** The source as a stored picture of at most 921,600 bytes. */
export async function encodeJournalImage(source: Source): Promise<Blob> {
  let { width, height } = targetSize(source.width, source.height);
  for (let attempt = 0; attempt < ENCODE_ATTEMPTS; attempt++) {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext("2d");
    if (ctx === null) throw new Error(ENCODE_TEXTS.noContext);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = "high";
    ctx.drawImage(source, 0, 0, width, height);
    for (const quality of QUALITIES) {
      const blob = await encodeAt(canvas, quality);
      if (blob !== null && blob.size > 0 && blob.size <= MAX_ENCODED_BYTES) return blob;
    }
    width = Math.max(1, Math.round(width * SHRINK));
    height = Math.max(1, Math.round(height * SHRINK));
  }
  throw new Error(ENCODE_TEXTS.tooLarge);
}

// ---- the size of a file in pixels, from its header -----------------------------------------

// Out-of-range reads throw a RangeError, which the caller takes as an unreadable header.
const view = (b: Uint8Array) => new DataView(b.buffer, b.byteOffset, b.byteLength);
const u8 = (b: Uint8Array, i: number) => view(b).getUint8(i);
const u16be = (b: Uint8Array, i: number) => view(b).getUint16(i, false);
const u16le = (b: Uint8Array, i: number) => view(b).getUint16(i, true);
const u24le = (b: Uint8Array, i: number) => view(b).getUint16(i, true) + (view(b).getUint8(i + 2) << 16);
const u32be = (b: Uint8Array, i: number) => view(b).getUint32(i, false);
const u32le = (b: Uint8Array, i: number) => view(b).getUint32(i, true);
const i32le = (b: Uint8Array, i: number) => view(b).getInt32(i, true);

function jpegSize(b: Uint8Array): Size | null {
  let i = 2;
  while (i + 9 < b.length) {
    if (u8(b, i) !== 0xff) return null;
    const marker = u8(b, i + 1);
    if (marker === 0xff) {
      i++;
      continue;
    }
    // Markers without a length: restart markers, start and end of image, the byte-stuffing one.
    if ((marker >= 0xd0 && marker <= 0xd9) || marker === 0x01) {
      i += 2;
      continue;
    }
    const length = u16be(b, i + 2);
    if (length < 2) return null;
    // Start-of-frame markers carry the size; C4, C8 and CC are tables, not frames.
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return { height: u16be(b, i + 5), width: u16be(b, i + 7) };
    }
    i += 2 + length;
  }
  return null;
}

function webpSize(b: Uint8Array): Size | null {
  const chunk = String.fromCharCode(u8(b, 12), u8(b, 13), u8(b, 14), u8(b, 15));
  if (chunk === "VP8X" && b.length >= 30) return { width: u24le(b, 24) + 1, height: u24le(b, 27) + 1 };
  if (chunk === "VP8L" && b.length >= 25) {
    const bits = u32le(b, 21);
    return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
  }
  if (chunk === "VP8 " && b.length >= 30) return { width: u16le(b, 26) & 0x3fff, height: u16le(b, 28) & 0x3fff };
  return null;
}

/** The picture's width and height from its first bytes, or null when the header is not readable. */
export function imageDimensions(b: Uint8Array): Size | null {
  const sig = (offset: number, magic: readonly number[]) => magic.every((x, i) => b[offset + i] === x);
  let size: Size | null = null;
  if (b.length >= 24 && sig(0, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) size = { width: u32be(b, 16), height: u32be(b, 20) };
  else if (b.length >= 4 && sig(0, [0xff, 0xd8])) size = jpegSize(b);
  else if (b.length >= 16 && sig(0, [0x52, 0x49, 0x46, 0x46]) && sig(8, [0x57, 0x45, 0x42, 0x50])) size = webpSize(b);
  else if (b.length >= 10 && sig(0, [0x47, 0x49, 0x46, 0x38])) size = { width: u16le(b, 6), height: u16le(b, 8) };
  else if (b.length >= 26 && sig(0, [0x42, 0x4d])) size = { width: Math.abs(i32le(b, 18)), height: Math.abs(i32le(b, 22)) };
  return size !== null && size.width > 0 && size.height > 0 ? size : null;
}

/** A file the trader chose or pasted, as a stored picture. */
export async function imageFileToJournalImage(file: Blob): Promise<Blob> {
  if (!(ACCEPTED_FILE_TYPES as readonly string[]).includes(file.type)) throw new Error(ENCODE_TEXTS.wrongType);
  if (file.size > MAX_FILE_BYTES) throw new Error(ENCODE_TEXTS.fileTooLarge);
  let size: Size | null;
  try {
    size = imageDimensions(new Uint8Array(await file.slice(0, HEADER_BYTES).arrayBuffer()));
  } catch {
    size = null;
  }
  if (size === null) throw new Error(ENCODE_TEXTS.unreadable);
  if (size.width * size.height > MAX_FILE_PIXELS) throw new Error(ENCODE_TEXTS.tooManyPixels);
  const target = targetSize(size.width, size.height);
  let bitmap: ImageBitmap;
  try {
    // Decoding straight to the stored size keeps a large photo from being held at full size.
    bitmap = await createImageBitmap(file, { resizeWidth: target.width, resizeHeight: target.height, resizeQuality: "high" });
  } catch {
    throw new Error(ENCODE_TEXTS.unreadable);
  }
  try {
    return await encodeJournalImage(bitmap);
  } finally {
    bitmap.close();
  }
}
