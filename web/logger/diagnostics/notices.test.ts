import { describe, expect, it } from 'vitest';
import type { DecodeReport, ProcessReport } from '../client';
import type { TravelMap, TravelMapState } from '../travel/types';
import { diagnosticNotices, durationText, fileFacts, leverageNoticeText, overallLevel, type DiagnosticsInput } from './notices';

const trim = { rows: 0, bytes: 0, reason: null };

function decode(over: Partial<DecodeReport> = {}): DecodeReport {
  return {
    format: 'v5',
    rows: 1000,
    skippedRows: 0,
    trimmedHead: trim,
    trimmedTail: trim,
    detectedRateHz: 1000,
    configuredRateHz: 1000,
    adcBits: { configured: 12, detected: null, used: 12, maxReading: 4000 },
    channels: ['t', 'front', 'rear'],
    saturation: { frontRail: null, rearRail: null, imuClippedPct: {} },
    slackMicros: null,
    gapCount: 0,
    device: null,
    ...over,
  };
}

function processed(over: Partial<ProcessReport> = {}): ProcessReport {
  return {
    durationS: 1,
    rateHz: 1000,
    totalTravel: { front: 150, rear: 140, shock: 50 },
    zero: { frontMm: 1, rearMm: 2 },
    strokeCounts: { front: 3, rear: 4, shock: 4 },
    sensorMaxMm: null,
    channels: ['time'],
    imuLevel: { kind: 'fixedMount' },
    ...over,
  };
}

const input = (over: Partial<DiagnosticsInput> = {}): DiagnosticsInput => ({
  decodeReport: decode(),
  processReport: processed(),
  invert: false,
  travelMap: null,
  ...over,
});

const texts = (over: Partial<DiagnosticsInput>, badge: string) =>
  diagnosticNotices(input(over))
    .filter((n) => n.badge === badge)
    .map((n) => n.text);

const noCurves = { sensor: { sensor: [], wheel: [] }, shock: { sensor: [], wheel: [] } };
const ready = (sensor: TravelMap, shock: TravelMap = sensor): TravelMapState => ({ status: 'ready', map: { sensor, shock }, curves: noCurves });
const curve = (travel: number[]): TravelMap => ({ kind: 'leverageCurve', travel, leverage: travel.map(() => 2.5) });

describe('recording notices', () => {
  it.each([
    [{ rows: 0, bytes: 12, reason: null }, trim, ['Trimmed 12 bytes at the start.']],
    [{ rows: 1, bytes: 40, reason: 'partialRow' }, trim, ['Trimmed 1 row at the start (partial row).']],
    [trim, { rows: 2500, bytes: 0, reason: 'staleSectors' }, ['Trimmed 2,500 rows at the end (stale data after the log ended).']],
    [{ rows: 0, bytes: 1, reason: 'nulPadding' }, { rows: 3, bytes: 9, reason: 'countWrap' }, ['Trimmed 1 byte at the start (empty padding) and 3 rows at the end (sample counter wrapped).']],
    [trim, trim, []],
  ] as const)('trim note %#', (head, tail, expected) => {
    expect(texts({ decodeReport: decode({ trimmedHead: head, trimmedTail: tail }) }, 'Note')).toEqual(expected);
  });

  it.each([
    [{ configured: 12, detected: null, used: 12, maxReading: 4095 }, []],
    [{ configured: 12, detected: 16, used: 16, maxReading: null }, []],
    [
      { configured: 12, detected: null, used: 16, maxReading: 40000 },
      ['Readings reach 40,000, beyond the 12-bit setting. Using 16-bit ADC for this recording.'],
    ],
    [
      { configured: 12, detected: 16, used: 16, maxReading: 65535 },
      ['Readings reach 65,535, so this is a 16-bit sensor. Using 16-bit ADC for this recording (the setting is 12).'],
    ],
  ])('ADC bits %#', (adcBits, expected) => {
    expect(texts({ decodeReport: decode({ adcBits }) }, 'ADC bits')).toEqual(expected);
  });

  it.each([
    [null, []],
    [{ min: 45, mean: 300 }, []],
    [{ min: 44, mean: 300 }, ['The logger came within 44 µs of missing a sample deadline (under 45 µs), so it was running near its limit.']],
    [
      { min: 0, mean: 300 },
      ['The logger fell behind its sample schedule (minimum slack 0 µs), so some samples were taken late and timing may be slightly off.'],
    ],
  ])('timing with slack %j', (slackMicros, expected) => {
    expect(texts({ decodeReport: decode({ slackMicros }) }, 'Timing')).toEqual(expected);
  });

  it.each([
    [1020, 1000, 0],
    [980, 1000, 0],
    [1021, 1000, 1],
    [null, 1000, 0],
    [500, 0, 0],
  ])('sample rate: detected %s Hz against %s Hz', (detectedRateHz, configuredRateHz, count) => {
    const found = texts({ decodeReport: decode({ detectedRateHz, configuredRateHz }) }, 'Sample rate');
    expect(found).toHaveLength(count);
    if (count) expect(found[0]).toBe(`The recording runs at about 1,021 Hz, but the sample rate is set to 1,000 Hz. The recording's own timing is used.`);
  });

  it.each([
    // invert picks the low rail as the compressed end
    [true, { lowPct: 1.25, highPct: 9 }, ['Front sensor is at its compressed limit for 1.3% of samples, so bottom-outs may be hidden.']],
    [false, { lowPct: 9, highPct: 1.25 }, ['Front sensor is at its compressed limit for 1.3% of samples, so bottom-outs may be hidden.']],
    [true, { lowPct: 1, highPct: 50 }, []],
    [false, { lowPct: 50, highPct: 1 }, []],
  ])('saturation with invert %s', (invert, frontRail, expected) => {
    const saturation = { frontRail, rearRail: null, imuClippedPct: {} };
    expect(texts({ invert, decodeReport: decode({ saturation }) }, 'Saturation')).toEqual(expected);
  });

  it('names the rear rail and the clipped IMU sensors', () => {
    const saturation = { frontRail: null, rearRail: { lowPct: 0, highPct: 2 }, imuClippedPct: { frame: 0.1, bar: 0.25, fork: 12.345 } };
    expect(texts({ decodeReport: decode({ saturation }) }, 'Saturation')).toEqual([
      'Rear sensor is at its compressed limit for 2.0% of samples, so bottom-outs may be hidden.',
      'IMU clipped (bar 0.25%, fork 12.35%), so the biggest impacts are cut off.',
    ]);
  });

  it.each([
    [52, [50], null],
    [52.1, [50], 'The shock reached 52.1 mm, but the leverage curve stops at 50.0 mm.'],
    [80, null, null],
  ])('leverage: sensor max %s against curve end %j', (sensorMaxMm, travel, start) => {
    const map = ready(travel ? curve([0, ...travel]) : { kind: 'scalar', leverage: 2.5 });
    const text = leverageNoticeText(processed({ sensorMaxMm }), map);
    if (start === null) expect(text).toBeNull();
    else expect(text?.startsWith(start)).toBe(true);
  });

  it('speaks of the sensor curve when the bike maps sensor and shock apart', () => {
    const state = ready({ kind: 'table', sensor: [0, 40], wheel: [0, 120] }, { kind: 'scalar', leverage: 2.5 });
    expect(leverageNoticeText(processed({ sensorMaxMm: 45 }), state)).toMatch(/^The rear sensor reached 45.0 mm, but the bike's sensor curve stops at 40.0 mm\./);
    expect(leverageNoticeText(processed({ sensorMaxMm: 45 }), { status: 'pending' })).toBeNull();
  });

  it('orders info before warnings and reads the device and IMU', () => {
    const notices = diagnosticNotices(
      input({
        decodeReport: decode({ slackMicros: { min: 10, mean: 50 }, device: { invert: true, level: false }, trimmedHead: { rows: 1, bytes: 0, reason: null } }),
        processReport: processed({ imuLevel: { kind: 'applied', pitchDeg: 1.6, rollDeg: -0.4, yawDeg: 90.5 } }),
      }),
    );
    expect(notices.map((n) => n.badge)).toEqual(['Note', 'Device', 'IMU', 'Timing']);
    expect(notices[1]!.text).toBe('The file sets Invert ADC on for this recording.');
    expect(notices[2]!.text).toBe('Levelled: 2° pitch, 0° roll, 91° yaw');
  });
});

describe('overall level and facts', () => {
  const run = { status: 'ready', error: null, hasDecodeReport: true };
  it.each([
    [[], run, 'info'],
    [[{ level: 'info', badge: 'Note', text: '' }], run, 'info'],
    [[{ level: 'warning', badge: 'Timing', text: '' }], run, 'warning'],
    [[{ level: 'warning', badge: 'Leverage', text: '' }], { ...run, hasDecodeReport: false }, 'warning'],
    [[], { ...run, status: 'error' }, 'error'],
    [[], { ...run, error: 'Processing failed: x' }, 'error'],
  ] as const)('level %#', (notices, state, expected) => {
    expect(overallLevel(notices, state)).toBe(expected);
  });

  it.each([
    [59.4, '0:59'],
    [3599.6, '1:00:00'],
    [3725, '1:02:05'],
    [-3, '0:00'],
  ])('duration %s s as %s', (s, text) => {
    expect(durationText(s)).toBe(text);
  });

  it('shows rates with separators and the detected width', () => {
    const facts = Object.fromEntries(
      fileFacts(decode({ format: 'byb', rows: 1234567, detectedRateHz: null, configuredRateHz: 2000, adcBits: { configured: 12, detected: 16, used: 16, maxReading: 60000 } }), 90),
    );
    expect(facts).toMatchObject({ Format: 'BYB Telemetry V2', Rows: '1,234,567', Duration: '1:30', 'Configured rate': '2,000 Hz', 'Detected rate': '—', 'ADC bits': '16 (detected)' });
  });
});
