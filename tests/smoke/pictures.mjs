// Comparing the journey's screenshots with kept pictures. Both are PNG files
// as src/tests/screenshot.mjs writes them (8-bit RGB, no row filters).
import { readFileSync } from 'node:fs';
import { inflateSync } from 'node:zlib';

/** A pixel counts as different when a channel moved more than this. */
export const CHANNEL_TOLERANCE = 40;
/** Pictures are the same when at most this share of their pixels differ. */
export const DIFFERENT_SHARE = 0.01;

/** The RGB pixels of a PNG file of the screenshot writer's kind. */
export function readPng(file) {
  const bytes = readFileSync(file);
  if (!bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) throw new Error(`${file} is not a PNG file`);
  let width = 0;
  let height = 0;
  const data = [];
  for (let at = 8; at + 8 <= bytes.length; ) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('ascii', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[9] !== 2 || body[12] !== 0) throw new Error(`${file}: only 8-bit RGB pictures without interlacing are read`);
    } else if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const rows = inflateSync(Buffer.concat(data));
  const stride = width * 3 + 1;
  if (rows.length !== stride * height) throw new Error(`${file}: the image data does not fill ${width}×${height}`);
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    if (rows[y * stride] !== 0) throw new Error(`${file}: row ${y} uses a PNG filter; only unfiltered rows are read`);
    rows.copy(rgb, y * width * 3, y * stride + 1, (y + 1) * stride);
  }
  return { width, height, rgb };
}

/** Whether two pictures are the same within the tolerance, and why not. */
export function comparePictures(keptFile, takenFile) {
  const kept = readPng(keptFile);
  const taken = readPng(takenFile);
  if (kept.width !== taken.width || kept.height !== taken.height) {
    return { same: false, reason: `sizes differ: ${kept.width}×${kept.height} kept, ${taken.width}×${taken.height} taken` };
  }
  let different = 0;
  for (let i = 0; i < kept.rgb.length; i += 3) {
    if (
      Math.abs(kept.rgb[i] - taken.rgb[i]) > CHANNEL_TOLERANCE ||
      Math.abs(kept.rgb[i + 1] - taken.rgb[i + 1]) > CHANNEL_TOLERANCE ||
      Math.abs(kept.rgb[i + 2] - taken.rgb[i + 2]) > CHANNEL_TOLERANCE
    ) different++;
  }
  const share = different / (kept.width * kept.height);
  return share <= DIFFERENT_SHARE
    ? { same: true, share }
    : { same: false, share, reason: `${(share * 100).toFixed(2)}% of the pixels differ (at most ${DIFFERENT_SHARE * 100}% may)` };
}

/**
 * The application's window cut out of a screenshot (everything that is not the
 * black screen around it) at half size, averaging each 2×2 block: the README's picture.
 */
export function windowAtHalfSize({ width, height, rgb }) {
  let [left, top, right, bottom] = [width, height, -1, -1];
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 3;
      if (rgb[o] + rgb[o + 1] + rgb[o + 2] === 0) continue;
      left = Math.min(left, x);
      right = Math.max(right, x);
      top = Math.min(top, y);
      bottom = Math.max(bottom, y);
    }
  }
  if (right < 0) throw new Error('the screenshot is black: no window to cut out');
  const w = Math.floor((right - left + 1) / 2);
  const h = Math.floor((bottom - top + 1) / 2);
  const out = Buffer.alloc(w * h * 3);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      for (let c = 0; c < 3; c++) {
        let sum = 0;
        for (const [dx, dy] of [[0, 0], [1, 0], [0, 1], [1, 1]]) sum += rgb[((top + 2 * y + dy) * width + left + 2 * x + dx) * 3 + c];
        out[(y * w + x) * 3 + c] = Math.round(sum / 4);
      }
    }
  }
  return { width: w, height: h, rgb: out };
}
