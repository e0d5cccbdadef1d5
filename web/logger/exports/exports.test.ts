import { describe, expect, it, vi } from 'vitest';
import type { ApiResult } from '@/cloud';
import type { ProcessReport, SeriesData, TimeRange } from '../client';
import {
  NOT_FULL_RATE_TEXT,
  NO_SHARED_BASE_TEXT,
  CHANGED_TEXT,
  exportColumns,
  processedCsvPieces,
  timeBaseStart,
  type CsvSource,
} from './csv';
import { isDataFile, sendFailedFile, type SendDeps } from './failedFile';
import { chartPngName, processedCsvName } from './slug';

describe('file names', () => {
  it.each([
    ['Run #1.CSV', 'run-1-processed.csv'],
    ['%%%.csv', 'recording-processed.csv'],
    ['Café Trail — 2 (fast).byb', 'cafe-trail-2-fast-processed.csv'],
    ['ＡＢＣ½.csv', 'abc1-2-processed.csv'],
    ['noextension', 'noextension-processed.csv'],
  ])('%s exports as %s', (name, expected) => {
    expect(processedCsvName(name)).toBe(expected);
  });

  it('names chart images after the plot title', () => {
    expect(chartPngName('Position')).toBe('position.png');
    expect(chartPngName('★')).toBe('plot.png');
  });
});

const report = (over: Partial<ProcessReport> = {}): ProcessReport => ({
  durationS: 0.002,
  rateHz: 2000,
  totalTravel: { front: 0, rear: 0, shock: 0 },
  zero: { frontMm: 0, rearMm: 0 },
  strokeCounts: { front: 0, rear: 0, shock: 0 },
  sensorMaxMm: null,
  channels: ['time', 'my,odd key', 'rear_filtered', 'distance', 'front_filtered', 'rear_filtered'],
  imuLevel: { kind: 'fixedMount' },
  ...over,
});

/** A handle whose series are `n` samples at `rate` from sample `start` (per key), values i + 0.5. */
function fakeSource(rep: ProcessReport, n: number, start: Record<string, number> = {}): CsvSource & { reads: [string, TimeRange, number][] } {
  const reads: [string, TimeRange, number][] = [];
  return {
    report: rep,
    reads,
    changed: () => false,
    series: async (key, range, maxPoints): Promise<SeriesData> => {
      reads.push([key, range, maxPoints]);
      const s = start[key] ?? 0;
      const x = Float32Array.from({ length: n }, (_, i) => (s + i) / rep.rateHz);
      const y = Float32Array.from({ length: n }, (_, i) => (i === 1 ? NaN : i + 0.5));
      return { x, y };
    },
  };
}

const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);

describe('processed CSV', () => {
  it('writes the catalogue columns first, quotes odd headers and reads every column at full rate', async () => {
    const source = fakeSource(report(), 5);
    const pieces = (await processedCsvPieces(source))?.map(text);
    expect(pieces).toBeDefined();
    const [header, rows] = pieces!;
    expect(header).toBe('Time (s),Front Filtered (mm),Rear Filtered (mm),"my,odd key"\r\n');
    expect(rows!.split('\r\n').slice(0, 3)).toEqual(['0.0000,0.500,0.500,0.5000', '0.0005,,,', '0.0010,2.500,2.500,2.5000']);
    expect(rows!.endsWith('\r\n')).toBe(true);
    expect(source.reads.map((r) => r[0])).toEqual(['front_filtered', 'rear_filtered', 'my,odd key']);
    expect(source.reads[0]!.slice(1)).toEqual([[0, 0.002], 6]);
  });

  it('uses 3 time decimals at 100 Hz and cuts rows into pieces of 10,000', async () => {
    const pieces = (await processedCsvPieces(fakeSource(report({ rateHz: 100, durationS: 200, channels: ['front_filtered'] }), 20_001)))?.map(text);
    expect(pieces).toHaveLength(4);
    expect(pieces![1]!.split('\r\n')).toHaveLength(10_001);
    expect(pieces![3]!).toBe('200.000,20000.500\r\n');
  });

  it('writes values as toFixed would, with no sign on a value that rounds to zero', async () => {
    const values = [-1.23456, -0.00004, 98765.4321, 1e-7, -12.5, 0.0123, 3e9, -7];
    const source = fakeSource(report({ rateHz: 100, durationS: 0.07, channels: ['raw_x'] }), values.length);
    source.series = async () => ({ x: Float32Array.from(values, (_, i) => i / 100), y: Float32Array.from(values) });
    const rows = text((await processedCsvPieces(source))![1]!).split('\r\n');
    // 3e9 scaled passes 32 bits and takes the wide path.
    expect(rows.slice(0, 8).map((r) => r.split(',')[1])).toEqual(['-1.2346', '0.0000', '98765.4297', '0.0000', '-12.5000', '0.0123', '3000000000.0000', '-7.0000']);
    expect(rows[4]!.split(',')[0]).toBe('0.040');
  });

  it('matches toFixed cell for cell on a large random table, halves, extremes and gaps included', async () => {
    let seed = 7;
    const random = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
    const odd = [0, -0, NaN, Infinity, -Infinity, 0.5, -0.5, 0.03125, -0.03125, 0.00005, -0.00005, 1.5e-45, 3.4e38, -3e9, 1e21, 9e20, 214748.3647, 2147483.5];
    const value = () => {
      const r = random();
      if (r < 0.05) return odd[Math.floor(random() * odd.length)]!;
      // Binary fractions land exactly on the halves of the last decimal.
      if (r < 0.3) return Math.round((random() - 0.5) * 2e5) / 2 ** Math.floor(random() * 12);
      return (random() - 0.5) * 10 ** Math.floor(random() * 14 - 6);
    };
    const keys = ['front_filtered', 'rear_velocity', 'raw_x', 'accel_z', 'gps_speed', 'other'];
    const n = 30_000;
    // The first row is plain so that it shows each column's decimals.
    const ys = keys.map(() => Float32Array.from({ length: n }, (_, i) => (i === 0 ? 1.25 : value())));
    for (const rate of [2000, 100]) {
      const rep = report({ rateHz: rate, durationS: (3 + n) / rate, channels: keys });
      const source = fakeSource(rep, n, Object.fromEntries(keys.map((k) => [k, 3])));
      source.series = async (key) => ({ x: Float32Array.from({ length: n }, (_, i) => (3 + i) / rate), y: ys[keys.indexOf(key)]! });
      const pieces = (await processedCsvPieces(source))!;
      const rows = pieces.slice(1).map(text).join('').split('\r\n');
      const columns = exportColumns(keys);
      // The reference: toFixed, except that a value rounding to zero is written without its sign.
      const fixed = (v: number, d: number) => (Number.isFinite(v) ? v.toFixed(d).replace(/^-(0\.0*)$/, '$1') : '');
      const places = rows[0]!.split(',').map((cell) => cell.length - cell.indexOf('.') - 1);
      const expected = Array.from({ length: n }, (_, i) =>
        [fixed((3 + i) / rate, places[0]!), ...columns.map((k, c) => fixed(ys[keys.indexOf(k)]![i]!, places[c + 1]!))].join(','),
      );
      expect(rows.slice(0, n)).toEqual(expected);
      expect(rows[n]).toBe('');
    }
  });

  it.each([
    [{ durationS: 0 }, null],
    [{ channels: ['time', 'distance'] }, null],
  ])('has nothing to export with %j', async (over, expected) => {
    expect(await processedCsvPieces(fakeSource(report(over), 5))).toBe(expected);
  });

  it('fails on a late series and on a change during the export', async () => {
    await expect(processedCsvPieces(fakeSource(report(), 5, { rear_filtered: 1 }))).rejects.toThrow(NO_SHARED_BASE_TEXT);
    const source = fakeSource(report(), 5);
    source.changed = () => source.reads.length > 1;
    await expect(processedCsvPieces(source)).rejects.toThrow(CHANGED_TEXT);
  });

  it('checks the time base within the resolution of 32-bit times', () => {
    const f = Math.fround;
    // Three hours at 2 kHz: the last time cannot name its sample exactly.
    const n = 3 * 3600 * 2000;
    expect(timeBaseStart([{ length: n, first: 0, last: f((n - 1) / 2000) }], 2000)).toBe(0);
    expect(timeBaseStart([{ length: n, first: 0, last: f((n - 1) / 2000) }, { length: 10, first: 0, last: f(9 / 2000) }], 2000)).toBe(0);
    // A reduced series ends far from its last full-rate sample.
    expect(() => timeBaseStart([{ length: 1000, first: 0, last: f(1998 / 2000) }], 2000)).toThrow(NOT_FULL_RATE_TEXT);
    expect(() => timeBaseStart([{ length: 100, first: 0, last: f(100 / 2000) }], 2000)).toThrow(NOT_FULL_RATE_TEXT);
  });
});

function fileOf(name: string, text: string, chunk = 4096) {
  const bytes = new TextEncoder().encode(text);
  return {
    name,
    size: bytes.length,
    stream: () =>
      new ReadableStream<Uint8Array>({
        start(controller) {
          for (let i = 0; i < bytes.length; i += chunk) controller.enqueue(bytes.slice(i, i + chunk));
          controller.close();
        },
      }),
  };
}

describe('data-file scan', () => {
  const lines = (n: number, end = '\r\n') => Array.from({ length: n }, (_, i) => `${i};x`).join(end);
  it.each([
    ['ride.csv', lines(1000), false],
    ['ride.csv', lines(1001), true],
    ['ride.csv', lines(1001, '\r'), true],
    ['ride.CSV', lines(1000) + '\n\n\n\n' + 'a\tb', true],
    ['ride.txt', lines(5000), false],
    ['ride.byb', 'anything', true],
    ['ride.csv', 'x'.repeat(200_000) + '\n' + lines(2000), false],
  ])('%s (%#)', async (name, text, expected) => {
    expect(await isDataFile(fileOf(name, text))).toBe(expected);
  });

  it('stops reading an endless line and counts a read error as not a data file', async () => {
    let pulled = 0;
    const endless = {
      name: 'x.csv',
      stream: () =>
        new ReadableStream<Uint8Array>({
          pull(controller) {
            pulled++;
            controller.enqueue(new Uint8Array(8192).fill(97));
          },
        }),
    };
    expect(await isDataFile(endless)).toBe(false);
    expect(pulled).toBeLessThan(20);
    const broken = { name: 'x.csv', stream: () => new ReadableStream<Uint8Array>({ pull: (c) => c.error(new Error('gone')) }) };
    expect(await isDataFile(broken)).toBe(false);
  });
});

describe('sending a failed file', () => {
  const origin = 'http://127.0.0.1:4000';
  const answer = (url: string): ApiResult<{ url: string; headers: Record<string, string> }> => ({
    error: false,
    status: 200,
    message: '',
    data: { url, headers: { 'Content-Type': 'application/octet-stream' } },
  });
  const failure = (status: number): ApiResult<{ url: string; headers: Record<string, string> }> => ({ error: true, status, message: 'no', data: null });

  function deps(result: ApiResult<{ url: string; headers: Record<string, string> }>, putStatus = 200) {
    const failedFile = vi.fn(async (_: { fileName: string; reason: string }) => result);
    const fetch = vi.fn(async (_url: RequestInfo | URL, _init?: RequestInit) => new Response(null, { status: putStatus }));
    return { failedFile, fetch: fetch as typeof fetch & typeof globalThis.fetch, origin: () => origin };
  }
  const file = new File(['a,b\n'], 'n'.repeat(300) + '.csv');

  it('cuts the name to 255 and the reason to 1,000 characters, then puts the bytes', async () => {
    const d = deps(answer(`${origin}/core/daq/failed-files/upload/t`));
    expect(await sendFailedFile({ file, detail: 'r'.repeat(1200) }, d)).toBe('sent');
    expect(d.failedFile).toHaveBeenCalledWith({ fileName: 'n'.repeat(255), reason: 'r'.repeat(1000) });
    const [url, init] = d.fetch.mock.calls[0]!;
    expect(url).toBe(`${origin}/core/daq/failed-files/upload/t`);
    expect(init).toMatchObject({ method: 'PUT', headers: { 'Content-Type': 'application/octet-stream' }, body: file });
  });

  it.each([
    ['a 429', failure(429), 200, 'rate-limited', false],
    ['another failed call', failure(503), 200, 'failed', false],
    ['an upload answer outside 2xx', answer('https://uploads.example.com/x'), 403, 'failed', true],
    ['an http address elsewhere', answer('http://evil.example.com/x'), 200, 'failed', false],
    ['another port of this host', answer('http://127.0.0.1:4001/x'), 200, 'failed', false],
    ['no address at all', answer('not a url'), 200, 'failed', false],
  ] as const)('gives %s as its result', async (_, result, putStatus, expected, uploaded) => {
    const d = deps(result, putStatus);
    expect(await sendFailedFile({ file, detail: 'bad' }, d)).toBe(expected);
    expect(d.fetch).toHaveBeenCalledTimes(uploaded ? 1 : 0);
  });

  it('fails on a network failure', async () => {
    const d = deps(answer('https://uploads.example.com/x'));
    d.fetch.mockRejectedValueOnce(new TypeError('Failed to fetch'));
    expect(await sendFailedFile({ file, detail: 'bad' }, d)).toBe('failed');
  });
});
