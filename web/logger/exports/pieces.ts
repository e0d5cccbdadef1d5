// Saving a large file through the save dialog in pieces: the shell opens the
// chosen file for writing and takes one piece a message, so the page never
// holds the whole file in one buffer or one message. The file appears only
// when its last piece is in. Without the shell (the web build) the browser
// saves them instead.
import { downloadParts, getSavePath, invoke, savesInBrowser } from '@/desktop';

/** Bytes gathered into one message before it is sent. */
export const MESSAGE_BYTES = 4 * 1024 * 1024;

const ALPHABET = new TextEncoder().encode('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/');
// Base64 is ASCII, which every decoder reads alike.
const ASCII = new TextDecoder();

/**
 * The two base64 characters of every 12 bits, as they lie in memory as one
 * 16-bit unit (built through a byte view, so right for either byte order).
 */
const PAIRS = (() => {
  const pairs = new Uint16Array(4096);
  const bytes = new Uint8Array(pairs.buffer);
  for (let n = 0; n < 4096; n++) {
    bytes[2 * n] = ALPHABET[n >> 6]!;
    bytes[2 * n + 1] = ALPHABET[n & 63]!;
  }
  return pairs;
})();

type Base64Bytes = Uint8Array & { toBase64?: () => string };

/** Standard base64 of bytes: the engine's own encoder where it has one, else base64InScript. */
export function base64Of(bytes: Uint8Array): string {
  const native = (bytes as Base64Bytes).toBase64;
  return typeof native === 'function' ? native.call(bytes) : base64InScript(bytes);
}

/**
 * Standard base64 of bytes, written as bytes and read as text once: three
 * bytes give two 16-bit stores from a table of character pairs.
 */
export function base64InScript(bytes: Uint8Array): string {
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  const units = new Uint16Array(out.buffer);
  const whole = bytes.length - (bytes.length % 3);
  let o = 0;
  for (let i = 0; i < whole; i += 3) {
    const n = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!;
    units[o++] = PAIRS[n >> 12]!;
    units[o++] = PAIRS[n & 4095]!;
  }
  if (whole < bytes.length) {
    const two = whole + 1 < bytes.length;
    const n = (bytes[whole]! << 16) | (two ? bytes[whole + 1]! << 8 : 0);
    let at = 2 * o;
    out[at++] = ALPHABET[n >> 18]!;
    out[at++] = ALPHABET[(n >> 12) & 63]!;
    out[at++] = two ? ALPHABET[(n >> 6) & 63]! : 61; // "="
    out[at] = 61;
  }
  return ASCII.decode(out);
}

function gather(pieces: Uint8Array[], from: number, to: number): Uint8Array {
  if (to - from === 1) return pieces[from]!;
  const out = new Uint8Array(pieces.slice(from, to).reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (let k = from; k < to; k++) {
    out.set(pieces[k]!, at);
    at += pieces[k]!.length;
  }
  return out;
}

/**
 * The save dialog proposing `name` (one filter named after the upper-cased
 * extension); writes the pieces to the chosen path and answers it, or null
 * when the dialog was cancelled. Each piece is let go from `pieces` once
 * sent. A refusal of the shell rejects with its sentence.
 */
export async function savePiecesToDisk(pieces: Uint8Array[], name: string): Promise<string | null> {
  // Without the shell the browser saves the pieces (written one by one where it can).
  if (savesInBrowser()) return downloadParts(pieces, name);
  const dot = name.lastIndexOf('.');
  const extension = dot > 0 ? name.slice(dot + 1) : '';
  const path = await getSavePath(extension.toUpperCase(), extension ? [extension] : [], name);
  if (path === null) return null;
  const rid = await invoke<number>('plugin:fs|open', { path });
  let next = 0;
  do {
    const from = next;
    let size = 0;
    while (next < pieces.length && (next === from || size + pieces[next]!.length <= MESSAGE_BYTES)) size += pieces[next++]!.length;
    const data = base64Of(gather(pieces, from, next));
    pieces.fill(new Uint8Array(0), from, next);
    await invoke<null>('plugin:fs|write', { rid, data, last: next >= pieces.length });
  } while (next < pieces.length);
  return path;
}
