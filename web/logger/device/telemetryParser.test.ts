import { describe, expect, it } from 'vitest';
import { TelemetryParser, type TelemetryEvent } from './telemetryParser';

const bytes = (text: string): Uint8Array => Uint8Array.from(text, (c) => c.charCodeAt(0));
const parse = (text: string): TelemetryEvent[] => new TelemetryParser().push(bytes(text));

describe('TelemetryParser', () => {
  it.each<[string, string, TelemetryEvent[]]>([
    ['travel', '$FT=100,RT=200!', [{ kind: 'travel', frontAdc: 100, rearAdc: 200 }]],
    ['travel needs both keys', '$FT=100!', []],
    ['counts must be whole', '$FT=1.5,RT=2!', []],
    ['negative counts, blanks, a later key winning', '$ FT = -3 ,RT=9,RT=7!', [{ kind: 'travel', frontAdc: -3, rearAdc: 7 }]],
    ['parts without "=" or with "=" first are ignored', '$FT=1,junk,=4,RT=2!', [{ kind: 'travel', frontAdc: 1, rearAdc: 2 }]],
    ['power with a fix', '$VL=3.90,SAT=7,FIX=1!', [{ kind: 'power', volts: 3.9, satellites: 7, fix: 1 }]],
    ['power without a fix', '$VL=4,SAT=0,FIX=0!', [{ kind: 'power', volts: 4, satellites: 0, fix: 0 }]],
    ['power with a broken number', '$VL=3.9x,SAT=7,FIX=1!', []],
    [
      'imu in rear, front, frame, bar order, then power',
      '$VL=4.1,SAT=1,FIX=0,AXH=0,AYH=0,AZH=9.81,AXR=-1.5,AYR=0,AZR=9.8,AXF=1,AYF=2,AZF=3!',
      [
        { kind: 'imu', position: 'rear', x: -1.5, y: 0, z: 9.8 },
        { kind: 'imu', position: 'front', x: 1, y: 2, z: 3 },
        { kind: 'imu', position: 'bar', x: 0, y: 0, z: 9.81 },
        { kind: 'power', volts: 4.1, satellites: 1, fix: 0 },
      ],
    ],
    ['imu needs all three axes', '$AXB=1,AYB=2!', []],
    ['travel comes before imu', '$AXB=1,AYB=2,AZB=3,FT=5,RT=6!', [
      { kind: 'travel', frontAdc: 5, rearAdc: 6 },
      { kind: 'imu', position: 'frame', x: 1, y: 2, z: 3 },
    ]],
    ['status lines: CR removed, blanks trimmed, empty lines dropped', 'USB Detected.\r\n\r\n   \n  Done logging \n', [
      { kind: 'status', text: 'USB Detected.' },
      { kind: 'status', text: 'Done logging' },
    ]],
    ['a frame between the text of a line', 'BT $FT=1,RT=2!Serial On\n', [
      { kind: 'travel', frontAdc: 1, rearAdc: 2 },
      { kind: 'status', text: 'BT Serial On' },
    ]],
    ['a "$" inside a frame starts it afresh', '$FT=9,R$FT=1,RT=2!', [{ kind: 'travel', frontAdc: 1, rearAdc: 2 }]],
    ['LF abandons a frame into the line', 'x$FT=1\nrest\n', [
      { kind: 'status', text: 'x$FT=1' },
      { kind: 'status', text: 'rest' },
    ]],
  ])('%s', (_name, stream, events) => {
    expect(parse(stream)).toEqual(events);
  });

  it('parses a frame of exactly 128 characters and abandons one that reaches a 129th', () => {
    const body = 'FT=1,RT=2,' + 'X'.repeat(118);
    expect(body).toHaveLength(128);
    expect(parse(`$${body}!`)).toEqual([{ kind: 'travel', frontAdc: 1, rearAdc: 2 }]);

    const parser = new TelemetryParser();
    expect(parser.push(bytes(`$${body}Y!\n`))).toEqual([{ kind: 'status', text: `$${body}Y!` }]);
    // The frame at 128 still closes on "!" or restarts on "$".
    expect(parser.push(bytes(`$${body}$FT=3,RT=4!`))).toEqual([{ kind: 'travel', frontAdc: 3, rearAdc: 4 }]);
  });

  it('ends a line that grows past 512 characters at once; the rest waits for LF', () => {
    const parser = new TelemetryParser();
    const first = parser.push(bytes('a'.repeat(600)));
    expect(first).toEqual([{ kind: 'status', text: 'a'.repeat(513) }]);
    expect(parser.push(bytes('\n'))).toEqual([{ kind: 'status', text: 'a'.repeat(87) }]);
  });

  it('cuts a line that an abandoned frame made long at the next byte', () => {
    const parser = new TelemetryParser();
    const events = parser.push(bytes(`${'b'.repeat(500)}$${'c'.repeat(128)}dd\n`));
    expect(events.map((e) => (e.kind === 'status' ? e.text.length : -1))).toEqual([500 + 1 + 128 + 1, 1]);
  });

  it('reads numbers exactly as their text reads, long ones too', () => {
    const texts = ['0.1', '-0.5', '3.90', '4.08', '9.81', '-10.02', '123456789.123456', '0.30000000000000004', '98765432109876543210'];
    for (const text of texts) {
      expect(parse(`$VL=${text},SAT=1,FIX=0!`)).toEqual([{ kind: 'power', volts: Number(text), satellites: 1, fix: 0 }]);
    }
    expect(parse('$FT=-12345678901234567,RT=007!')).toEqual([{ kind: 'travel', frontAdc: -12345678901234567, rearAdc: 7 }]);
    expect(parse('$VL=1.,SAT=1,FIX=0!$VL=.5,SAT=1,FIX=0!$VL=-,SAT=1,FIX=0!$VL=1e3,SAT=1,FIX=0!')).toEqual([]);
  });

  it('takes bytes above 127 as the characters of those codes', () => {
    const events = new TelemetryParser().push(Uint8Array.from([0x54, 0x80, 0xe9, 0xff, 0x0a]));
    expect(events).toEqual([{ kind: 'status', text: 'T\u0080\u00e9\u00ff' }]);
  });

  it('gives the same events however notifications split the stream', () => {
    const stream = bytes(
      'BT Serial On\r\n' +
        Array.from({ length: 40 }, (_, i) => `$FT=${1000 + i},RT=${2000 - i}!\r\n$AXF=0.${i},AYF=0,AZF=9.81!\r\n`).join('') +
        '$VL=4.08,SAT=5,FIX=1!\r\nUSB Detected.\r\n$FT=1,$FT=2,RT=3!\n' +
        'x'.repeat(700) +
        '\n',
    );
    const whole = new TelemetryParser().push(stream);
    let seed = 7;
    const random = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
    for (let round = 0; round < 25; round++) {
      const parser = new TelemetryParser();
      const events: TelemetryEvent[] = [];
      for (let at = 0; at < stream.length; ) {
        const size = 1 + Math.floor(random() * 70);
        events.push(...parser.push(stream.subarray(at, at + size)));
        at += size;
      }
      expect(events).toEqual(whole);
    }
    expect(whole).toHaveLength(1 + 80 + 1 + 1 + 1 + 2);
  });

  it('reset drops an unfinished frame and line', () => {
    const parser = new TelemetryParser();
    parser.push(bytes('half a line $FT=1,R'));
    parser.reset();
    expect(parser.push(bytes('T=2!next\n'))).toEqual([{ kind: 'status', text: 'T=2!next' }]);
  });
});
