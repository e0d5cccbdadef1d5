// The logger's telemetry stream: frames "$KEY=VALUE,...!" between status lines
// ending in LF. Notifications cut the stream anywhere, so the parser keeps the
// unfinished frame and line between pushes. Each byte is one character (bytes
// above 127 become the character of that code).

export type ImuPosition = 'rear' | 'front' | 'frame' | 'bar';

export type TelemetryEvent =
  | { kind: 'status'; text: string }
  | { kind: 'travel'; frontAdc: number; rearAdc: number }
  | { kind: 'imu'; position: ImuPosition; x: number; y: number; z: number }
  | { kind: 'power'; volts: number; satellites: number; fix: number };

export const MAX_FRAME_CHARS = 128;
export const MAX_LINE_CHARS = 512;

/** IMU key letters in the order their events are given. */
const IMU_LETTERS: [string, ImuPosition][] = [
  ['R', 'rear'],
  ['F', 'front'],
  ['B', 'frame'],
  ['H', 'bar'],
];

const DOLLAR = 0x24;
const BANG = 0x21;
const LF = 0x0a;

export class TelemetryParser {
  // A line can hold 512 characters plus an abandoned frame ("$" and 128) and one more byte.
  private readonly line = new Uint8Array(MAX_LINE_CHARS + MAX_FRAME_CHARS + 2);
  private lineLength = 0;
  private readonly frame = new Uint8Array(MAX_FRAME_CHARS);
  private frameLength = 0;
  private inFrame = false;
  private partStart = 0;
  private equals = -1;
  private readonly fields = new FrameFields();

  push(bytes: Uint8Array): TelemetryEvent[] {
    const events: TelemetryEvent[] = [];
    const line = this.line;
    const frame = this.frame;
    const fields = this.fields;
    let lineLength = this.lineLength;
    let frameLength = this.frameLength;
    let inFrame = this.inFrame;
    // The frame's pairs are read as its bytes arrive: where the current part starts and its first "=".
    let partStart = this.partStart;
    let equals = this.equals;
    for (let i = 0; i < bytes.length; i++) {
      const b = bytes[i]!;
      if (inFrame) {
        if (b === BANG) {
          inFrame = false;
          if (equals >= 0) fields.keep(frame, partStart, equals, frameLength);
          frameEvents(fields, events);
          continue;
        }
        if (b === DOLLAR) {
          frameLength = partStart = 0;
          equals = -1;
          fields.clear();
          continue;
        }
        if (b !== LF && frameLength < MAX_FRAME_CHARS) {
          if (b === COMMA) {
            if (equals >= 0) fields.keep(frame, partStart, equals, frameLength);
            partStart = frameLength + 1;
            equals = -1;
          } else if (b === EQUALS && equals < 0) {
            equals = frameLength;
          }
          frame[frameLength++] = b;
          continue;
        }
        // Not a frame after all: "$" and the content become text of the line.
        inFrame = false;
        line[lineLength++] = DOLLAR;
        line.set(frame.subarray(0, frameLength), lineLength);
        lineLength += frameLength;
      }
      if (b === DOLLAR) {
        inFrame = true;
        frameLength = partStart = 0;
        equals = -1;
        fields.clear();
      } else if (b === LF) {
        lineEvent(line, lineLength, events);
        lineLength = 0;
      } else {
        line[lineLength++] = b;
        if (lineLength > MAX_LINE_CHARS) {
          lineEvent(line, lineLength, events);
          lineLength = 0;
        }
      }
    }
    this.lineLength = lineLength;
    this.frameLength = frameLength;
    this.inFrame = inFrame;
    this.partStart = partStart;
    this.equals = equals;
    return events;
  }

  reset(): void {
    this.lineLength = 0;
    this.frameLength = 0;
    this.inFrame = false;
  }
}

/** An ended line: CR removed and blanks trimmed; an empty one gives nothing. */
function lineEvent(line: Uint8Array, length: number, events: TelemetryEvent[]): void {
  // Most lines are the CR before a frame's LF: skip making text of blanks.
  let i = 0;
  while (i < length && BLANK[line[i]!]) i++;
  if (i === length) return;
  const text = latin1(line, length).replaceAll('\r', '').trim();
  if (text) events.push({ kind: 'status', text });
}

function latin1(codes: Uint8Array, length: number): string {
  return String.fromCharCode.apply(null, codes.subarray(0, length) as unknown as number[]);
}

// Keys the frames may carry, each with a slot for the range of its value.
const SLOT_FT = 0;
const SLOT_RT = 1;
const SLOT_VL = 2;
const SLOT_SAT = 3;
const SLOT_FIX = 4;
/** AX, AY and AZ of each position, from slot 5 on in IMU_LETTERS order. */
const SLOT_IMU = 5;
const SLOT_COUNT = SLOT_IMU + 3 * IMU_LETTERS.length;
const IMU_LETTER_CODES = IMU_LETTERS.map(([letter]) => letter.charCodeAt(0));

const COMMA = 0x2c;
const EQUALS = 0x3d;
const MINUS = 0x2d;
const DOT = 0x2e;

/** The characters String.prototype.trim removes, among single-byte ones. */
const BLANK = new Uint8Array(256);
for (const c of [0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0xa0]) BLANK[c] = 1;
const isDigit = (c: number): boolean => c >= 0x30 && c <= 0x39;

/** The slot of the key in codes[start, end), or -1 for a key no event uses. */
function keySlot(codes: Uint8Array, start: number, end: number): number {
  const n = end - start;
  const a = codes[start];
  const b = codes[start + 1];
  if (n === 2) {
    if (b === 0x54 /* T */) return a === 0x46 /* F */ ? SLOT_FT : a === 0x52 /* R */ ? SLOT_RT : -1;
    return a === 0x56 /* V */ && b === 0x4c /* L */ ? SLOT_VL : -1;
  }
  if (n !== 3) return -1;
  const c = codes[start + 2]!;
  if (a === 0x53 && b === 0x41 && c === 0x54) return SLOT_SAT; // SAT
  if (a === 0x46 && b === 0x49 && c === 0x58) return SLOT_FIX; // FIX
  if (a !== 0x41 /* A */) return -1;
  const axis = b === 0x58 ? 0 : b === 0x59 ? 1 : b === 0x5a ? 2 : -1; // X, Y, Z
  const position = IMU_LETTER_CODES.indexOf(c);
  return axis < 0 || position < 0 ? -1 : SLOT_IMU + 3 * position + axis;
}

/**
 * The value ranges of a frame's KEY=VALUE parts, one slot per key, fed part by
 * part as the frame arrives: blanks around keys and values dropped, a part
 * without "=" or without a key ignored, a later key winning.
 */
class FrameFields {
  /** Bit i set: slot i holds a value, from starts[i] to ends[i]. */
  private seen = 0;
  private readonly starts = new Int32Array(SLOT_COUNT);
  private readonly ends = new Int32Array(SLOT_COUNT);
  private codes: Uint8Array = new Uint8Array(0);

  clear(): void {
    this.seen = 0;
  }

  has(mask: number): boolean {
    return (this.seen & mask) === mask;
  }

  /** One part of the frame in `codes`: key in [start, eq), value in (eq, end). */
  keep(codes: Uint8Array, start: number, eq: number, end: number): void {
    this.codes = codes;
    let ks = start;
    let ke = eq;
    while (ks < ke && BLANK[codes[ks]!]) ks++;
    while (ke > ks && BLANK[codes[ke - 1]!]) ke--;
    const slot = ks < ke ? keySlot(codes, ks, ke) : -1;
    if (slot < 0) return;
    let vs = eq + 1;
    let ve = end;
    while (vs < ve && BLANK[codes[vs]!]) vs++;
    while (ve > vs && BLANK[codes[ve - 1]!]) ve--;
    this.starts[slot] = vs;
    this.ends[slot] = ve;
    this.seen |= 1 << slot;
  }

  /** Whether the last `integer` or `decimal` read a well-formed value. */
  valid = false;

  /** The slot's value as an integer (optional minus, digits); `valid` tells whether it was one. */
  integer(slot: number): number {
    return this.number(slot, false);
  }

  /** The slot's value as a decimal (optional minus, digits, optional fraction); `valid` tells whether it was one. */
  decimal(slot: number): number {
    return this.number(slot, true);
  }

  private number(slot: number, fraction: boolean): number {
    const start = this.starts[slot]!;
    const end = this.ends[slot]!;
    const codes = this.codes;
    this.valid = false;
    let i = start;
    const negative = i < end && codes[i] === MINUS;
    if (negative) i++;
    // All digits as one whole number, and how many of them follow the point.
    let mantissa = 0;
    let digits = 0;
    let decimals = 0;
    for (; i < end && isDigit(codes[i]!); i++, digits++) mantissa = mantissa * 10 + codes[i]! - 0x30;
    if (digits === 0) return 0;
    if (i < end) {
      if (!fraction || codes[i] !== DOT) return 0;
      for (i++; i < end && isDigit(codes[i]!); i++, decimals++) mantissa = mantissa * 10 + codes[i]! - 0x30;
      if (decimals === 0 || i < end) return 0;
    }
    this.valid = true;
    // Up to 15 digits the mantissa and the power of ten are exact, so their
    // quotient is the correctly rounded value, as reading the text gives.
    if (digits + decimals > 15) return Number(latin1(codes.subarray(start), end - start));
    const value = decimals ? mantissa / 10 ** decimals : mantissa;
    return negative ? -value : value;
  }
}

const TRAVEL_MASK = (1 << SLOT_FT) | (1 << SLOT_RT);
const POWER_MASK = (1 << SLOT_VL) | (1 << SLOT_SAT) | (1 << SLOT_FIX);

/** The frame's events, each only when all its keys are present and well formed. */
function frameEvents(fields: FrameFields, events: TelemetryEvent[]): void {
  if (fields.has(TRAVEL_MASK)) {
    const frontAdc = fields.integer(SLOT_FT);
    if (fields.valid) {
      const rearAdc = fields.integer(SLOT_RT);
      if (fields.valid) events.push({ kind: 'travel', frontAdc, rearAdc });
    }
  }
  for (let p = 0; p < IMU_LETTERS.length; p++) {
    const slot = SLOT_IMU + 3 * p;
    if (!fields.has(7 << slot)) continue;
    const x = fields.decimal(slot);
    if (!fields.valid) continue;
    const y = fields.decimal(slot + 1);
    if (!fields.valid) continue;
    const z = fields.decimal(slot + 2);
    if (fields.valid) events.push({ kind: 'imu', position: IMU_LETTERS[p]![1], x, y, z });
  }
  if (fields.has(POWER_MASK)) {
    const volts = fields.decimal(SLOT_VL);
    if (!fields.valid) return;
    const satellites = fields.integer(SLOT_SAT);
    if (!fields.valid) return;
    const fix = fields.integer(SLOT_FIX);
    if (fields.valid) events.push({ kind: 'power', volts, satellites, fix });
  }
}
