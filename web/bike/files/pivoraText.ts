// Reading a Pivora save file as text: the header, the scrambled hex payload,
// the optional XML wrapper and the point and setting lines.
import { PIVORA_BIT_PERMUTATION, permuteWords } from './permutation';

export const PIVORA_HEADER = 'LINKAGE DATA FILE';

/** The first byte of a trailing filler group, after unscrambling. */
const FILLER_BYTE = 196;

export type Outcome<T> = { ok: true; value: T } | { ok: false; message: string };

const fail = (message: string): { ok: false; message: string } => ({ ok: false, message });

function splitLines(text: string): string[] {
  return text.split(/\r\n|\r|\n/);
}

/** Whether the first line of a text, trimmed, is the Pivora header. */
export function hasPivoraHeader(text: string): boolean {
  const end = text.search(/\r|\n/);
  return (end < 0 ? text : text.slice(0, end)).trim() === PIVORA_HEADER;
}

const HEX_VALUE = (() => {
  const table = new Int8Array(128).fill(-1);
  for (let i = 0; i < 10; i++) table[48 + i] = i;
  for (let i = 0; i < 6; i++) {
    table[65 + i] = 10 + i;
    table[97 + i] = 10 + i;
  }
  return table;
})();

function hexValue(code: number): number {
  return code < 128 ? HEX_VALUE[code]! : -1;
}

/** The payload digits turned into bytes, with the messages of a corrupt payload. */
export function decodeHexPayload(digits: string): Outcome<Uint8Array> {
  // One pass: each pair checked and decoded together.
  const bytes = new Uint8Array(digits.length >> 1);
  for (let i = 0; i < digits.length; i += 2) {
    const high = hexValue(digits.charCodeAt(i));
    const low = i + 1 < digits.length ? hexValue(digits.charCodeAt(i + 1)) : 0;
    if (high < 0 || low < 0) {
      const at = high < 0 ? i : i + 1;
      return fail(`Pivora file is corrupt: unexpected character "${String.fromCodePoint(digits.codePointAt(at)!)}"`);
    }
    if (i + 1 < digits.length) bytes[i >> 1] = (high << 4) | low;
  }
  if (digits.length % 2 !== 0) return fail('Pivora file is corrupt: odd number of hex digits');
  if (digits.length === 0) return fail('Pivora file is corrupt: no data');
  if (bytes.length % 4 !== 0) return fail('Pivora file is corrupt: data is truncated');
  return { ok: true, value: bytes };
}

const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

/** One character per byte, of the byte's value (so not windows-1252, which moves 0x80 to 0x9f). */
function bytesToText(bytes: Uint8Array): string {
  if (LITTLE_ENDIAN) {
    // Widened to UTF-16 code units and decoded in one call.
    const units = new Uint16Array(bytes.length);
    units.set(bytes);
    return new TextDecoder('utf-16le').decode(units);
  }
  const parts: string[] = [];
  const CHUNK = 8192;
  for (let i = 0; i < bytes.length; i += CHUNK) {
    parts.push(String.fromCharCode.apply(null, Array.from(bytes.subarray(i, i + CHUNK))));
  }
  return parts.join('');
}

/**
 * Unscrambles payload bytes into the decoded text: each 4-byte word through
 * the bit permutation, a trailing filler group dropped, one character per
 * byte, and line breaks made line feeds.
 */
export function unscramblePayload(bytes: Uint8Array, table: readonly number[] = PIVORA_BIT_PERMUTATION): string {
  const words = new Uint8Array(bytes);
  permuteWords(words, table);
  let end = words.length;
  if (end >= 4 && words[end - 4] === FILLER_BYTE) end -= 4;
  // A CR LF pair is one line break, so that the fixed first lines stay in place.
  return bytesToText(words.subarray(0, end)).replace(/\r\n?/g, '\n');
}

/** The decoded text of a whole Pivora file, or the message why it cannot be read. */
export function decodePivoraFile(text: string, table: readonly number[] = PIVORA_BIT_PERMUTATION): Outcome<string> {
  const lines = splitLines(text);
  const header = (lines[0] ?? '').trim();
  const version = (lines[1] ?? '').trim();
  if (header !== PIVORA_HEADER || !/^Version \d+$/.test(version)) return fail('Not a Pivora file');
  const digits = lines
    .slice(2)
    .map((l) => l.trim())
    .join('');
  const bytes = decodeHexPayload(digits);
  if (!bytes.ok) return bytes;
  return { ok: true, value: unscramblePayload(bytes.value, table) };
}

const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };
const ENTITY = /&(#x[0-9a-fA-F]+|#\d+|[a-z]+);/y;
const CDATA_OPEN = '<![CDATA[';
const CDATA_CLOSE = ']]>';

function entityText(whole: string, ref: string): string {
  if (ref.startsWith('#')) {
    const code = ref[1] === 'x' ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
    return code <= 0x10ffff ? String.fromCodePoint(code) : whole;
  }
  return ENTITIES[ref] ?? whole;
}

/**
 * The character data of an element's content: CDATA sections unwrapped and
 * character and entity references replaced. One pass from left to right, each
 * search resuming where the last one stopped, so that no input (a crafted file
 * full of unclosed CDATA openers, say) costs more than linear time.
 */
function xmlText(content: string): string {
  const parts: string[] = [];
  let at = 0;
  let copied = 0;
  let nextAmp = content.indexOf('&');
  // -1 once no CDATA opener with a closer after it is left.
  let nextCdata = content.indexOf(CDATA_OPEN);
  let cdataClose = nextCdata < 0 ? -1 : content.indexOf(CDATA_CLOSE, nextCdata + CDATA_OPEN.length);
  if (cdataClose < 0) nextCdata = -1;
  while (nextAmp >= 0 || nextCdata >= 0) {
    if (nextCdata >= 0 && (nextAmp < 0 || nextCdata < nextAmp)) {
      parts.push(content.slice(copied, nextCdata), content.slice(nextCdata + CDATA_OPEN.length, cdataClose));
      at = copied = cdataClose + CDATA_CLOSE.length;
      nextCdata = content.indexOf(CDATA_OPEN, at);
      cdataClose = nextCdata < 0 ? -1 : content.indexOf(CDATA_CLOSE, nextCdata + CDATA_OPEN.length);
      if (cdataClose < 0) nextCdata = -1;
      if (nextAmp >= 0 && nextAmp < at) nextAmp = content.indexOf('&', at);
      continue;
    }
    ENTITY.lastIndex = nextAmp;
    const m = ENTITY.exec(content);
    if (m) {
      parts.push(content.slice(copied, nextAmp), entityText(m[0], m[1]!));
      at = copied = ENTITY.lastIndex;
    } else {
      at = nextAmp + 1;
    }
    nextAmp = content.indexOf('&', at);
  }
  parts.push(content.slice(copied));
  return parts.join('');
}

/**
 * The text to read from the decoded text: an XML text gives the content of
 * its non-blank `Part` element with the highest numeric `Version` (the first
 * one on a tie); any other text is read whole.
 */
export function selectPivoraPart(decoded: string): Outcome<string> {
  if (!decoded.trimStart().startsWith('<?xml')) return { ok: true, value: decoded };
  let best: { version: number; content: string } | null = null;
  // Scanned by hand rather than with one pattern, so that a damaged text with
  // many unclosed elements is still read in linear time.
  let at = decoded.indexOf('<Part');
  while (at >= 0) {
    const after = decoded[at + 5] ?? '';
    if (!/[\s/>]/.test(after)) {
      at = decoded.indexOf('<Part', at + 5);
      continue;
    }
    const gt = decoded.indexOf('>', at);
    if (gt < 0) break;
    let attributes = decoded.slice(at + 5, gt);
    let content = '';
    let next = gt + 1;
    if (attributes.endsWith('/')) {
      attributes = attributes.slice(0, -1);
    } else {
      const close = decoded.indexOf('</Part', next);
      if (close < 0) break;
      content = decoded.slice(next, close);
      next = close + 6;
    }
    at = decoded.indexOf('<Part', next);
    const versionText = /\bVersion\s*=\s*(?:"([^"]*)"|'([^']*)')/.exec(attributes);
    const raw = versionText ? (versionText[1] ?? versionText[2] ?? '').trim() : '';
    const version = raw === '' ? NaN : Number(raw);
    if (!Number.isFinite(version)) continue;
    const text = xmlText(content);
    if (text.trim() === '') continue;
    if (best === null || version > best.version) best = { version, content: text };
  }
  if (best === null) return fail('Pivora file contains no bike data');
  return { ok: true, value: best.content.replace(/\r\n?/g, '\n') };
}

export interface PivoraPoint {
  code: string;
  label: string;
  x: number;
  y: number;
}

export interface PivoraDocument {
  formatVersion: string;
  projectName: string;
  linkageType: string;
  points: Map<string, PivoraPoint>;
  settings: Map<string, string>;
  unlabelled: string[];
}

// One way only to split a run of digits, so that a failed match of a very
// long line gives up in linear time.
const NUMBER = '-?(?:\\d+(?:\\.\\d*)?|\\.\\d+)';
const POINT_LINE = new RegExp(`^([A-Z0-9]{2,4}) "([^"]*)" (${NUMBER}) (${NUMBER})$`);
const UNREADABLE = 'Pivora file has unreadable bike data';

function readPoint(line: string): PivoraPoint | null {
  const m = POINT_LINE.exec(line);
  if (!m) return null;
  const x = Number(m[3]);
  const y = Number(m[4]);
  if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
  return { code: m[1]!, label: m[2]!, x, y };
}

/** The points and settings of the text chosen from a Pivora file. */
export function parsePivoraDocument(text: string): Outcome<PivoraDocument> {
  const lines = text.split('\n').map((l) => l.trim());
  const projectName = lines[0] ?? '';
  const versionLine = lines[1] ?? '';
  const linkageType = lines[2] ?? '';
  if (projectName === '' || linkageType === '' || !versionLine.startsWith('Version ')) return fail(UNREADABLE);

  const points = new Map<string, PivoraPoint>();
  const settings = new Map<string, string>();
  const unlabelled: string[] = [];
  for (const line of lines.slice(3)) {
    if (line === '') continue;
    const point = readPoint(line);
    if (point) {
      if (points.has(point.code)) return fail(`${UNREADABLE}: point ${point.code} appears twice`);
      points.set(point.code, point);
      continue;
    }
    const semicolon = line.indexOf(';');
    if (semicolon >= 0) {
      const key = line.slice(semicolon + 1).trim();
      if (!settings.has(key)) settings.set(key, line.slice(0, semicolon).trim());
      continue;
    }
    unlabelled.push(line);
  }

  const countText = settings.get('number of points');
  if (countText === undefined || !/^\d+$/.test(countText)) return fail(`${UNREADABLE}: missing point count`);
  const count = Number(countText);
  if (count !== points.size) return fail(`${UNREADABLE}: expected ${count} points but found ${points.size}`);
  const missing = ['BB', 'RW', 'FW'].filter((code) => !points.has(code));
  if (missing.length === 1) return fail(`${UNREADABLE}: missing point ${missing[0]}`);
  if (missing.length > 1) return fail(`${UNREADABLE}: missing points ${missing.join(', ')}`);

  return {
    ok: true,
    value: {
      formatVersion: versionLine.slice('Version '.length).trim(),
      projectName,
      linkageType,
      points,
      settings,
      unlabelled,
    },
  };
}
