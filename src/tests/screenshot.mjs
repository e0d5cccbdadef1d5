// Screenshots of a private X server for the window tests: `xwd` dumps the
// root window, and this module writes the dump as a PNG file.
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { crc32, deflateSync } from 'node:zlib';

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'ascii');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

/** PNG bytes of an RGB image (3 bytes a pixel, rows top to bottom). */
export function encodePng(width, height, rgb) {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) rgb.copy(rows, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per channel
  header[9] = 2; // RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const shift = (mask) => (mask === 0 ? 0 : 31 - Math.clz32(mask & -mask));

/** The RGB image of an X window dump (ZPixmap, 24 or 32 bits a pixel, as Xvfb writes it). */
export function decodeXwd(dump) {
  const field = (i) => dump.readUInt32BE(i * 4);
  const [headerSize, format, width, height, byteOrder, bitsPerPixel, bytesPerLine] = [0, 2, 4, 5, 7, 11, 12].map(field);
  const [redMask, greenMask, blueMask, colours] = [14, 15, 16, 19].map(field);
  if (format !== 2 || (bitsPerPixel !== 32 && bitsPerPixel !== 24)) {
    throw new Error(`unsupported window dump: format ${format}, ${bitsPerPixel} bits a pixel`);
  }
  const pixels = headerSize + colours * 12;
  const step = bitsPerPixel / 8;
  const rgb = Buffer.alloc(width * height * 3);
  const channel = (value, mask) => ((value & mask) >>> shift(mask)) & 0xff;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = pixels + y * bytesPerLine + x * step;
      let value = 0;
      for (let b = 0; b < step; b++) value |= dump[at + (byteOrder === 0 ? b : step - 1 - b)] << (8 * b);
      const o = (y * width + x) * 3;
      rgb[o] = channel(value, redMask);
      rgb[o + 1] = channel(value, greenMask);
      rgb[o + 2] = channel(value, blueMask);
    }
  }
  return { width, height, rgb };
}

/** Writes the whole screen of the X display as a PNG file. */
export function screenshotDisplay(display, file) {
  const dump = spawnSync('xwd', ['-root', '-silent', '-display', display], { maxBuffer: 256 * 1024 * 1024 });
  if (dump.status !== 0) throw new Error(`xwd failed: ${dump.stderr}`);
  const { width, height, rgb } = decodeXwd(dump.stdout);
  writeFileSync(file, encodePng(width, height, rgb));
}
