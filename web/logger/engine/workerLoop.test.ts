import createSondrel, { type SondrelModule } from '@engines/sondrel';
import { describe, expect, it, vi } from 'vitest';
import type { EngineModule, SessionQueryExports } from './engine';
import type { DecodeReport, WorkerMessage } from './protocol';
import { bybRecording, testFile, v5Recording, type TestFile } from './testRecordings';
import { createWorkerLoop } from './workerLoop';

const sondrel: SondrelModule = await createSondrel();

const SCALAR_MAPS = JSON.stringify({
  sensor: { kind: 'scalar', leverage: 2.5 },
  shock: { kind: 'scalar', leverage: 2.5 },
});

const QUERY_NAMES = [
  'daq_series',
  'daq_scatter',
  'daq_analysis',
  'daq_channel_histogram',
  'daq_channel_stats',
  'daq_spectrum',
  'daq_transmissibility',
  'daq_position_at',
  'daq_time_near',
] as const;

/** The range queries this engine build exports. */
function exportedQueries(): Partial<SessionQueryExports> {
  const module = sondrel as unknown as Partial<Record<string, unknown>>;
  const found: Record<string, unknown> = {};
  for (const name of QUERY_NAMES) {
    const fn = module[name];
    if (typeof fn === 'function') found[name] = fn.bind(sondrel);
  }
  return found as Partial<SessionQueryExports>;
}

/**
 * The real engine, with a ledger of the sessions it created and released, and
 * optional stand-ins for exports.
 */
function countingEngine(extra: Partial<SessionQueryExports> = exportedQueries()) {
  const live = new Set<number>();
  const freed: number[] = [];
  const engine: EngineModule = {
    daq_new: (bits, rate) => {
      const h = sondrel.daq_new(bits, rate);
      live.add(h);
      return h;
    },
    daq_push: (h, bytes) => sondrel.daq_push(h, bytes),
    daq_finish: (h) => sondrel.daq_finish(h),
    daq_duration: (h) => sondrel.daq_duration(h),
    daq_flags: (h) => sondrel.daq_flags(h),
    daq_process: (h, s, m) => sondrel.daq_process(h, s, m),
    daq_free: (h) => {
      if (!live.delete(h)) throw new Error(`session ${h} released twice`);
      freed.push(h);
      sondrel.daq_free(h);
    },
    ...extra,
  };
  return { engine, live, freed };
}

/** The loop with a postMessage stand-in: messages are structured-cloned and their transfer lists moved. */
function harness(engine: EngineModule | (() => Promise<EngineModule>)) {
  const messages: WorkerMessage[] = [];
  const loop = createWorkerLoop({
    loadEngine: typeof engine === 'function' ? engine : async () => engine,
    post: (message, transfer) => messages.push(structuredClone(message, { transfer })),
  });
  const of = (decodeId: number) => messages.filter((m) => 'decodeId' in m && m.decodeId === decodeId);
  const reply = async (request: Record<string, unknown>) => {
    const before = messages.length;
    await loop.receive(request);
    const replies = messages.slice(before).filter((m) => 'id' in m);
    expect(replies).toHaveLength(1);
    return replies[0] as WorkerMessage & Record<string, unknown>;
  };
  return { loop, messages, of, reply };
}

function keep(decodes: { decodeId: number; file: TestFile | Blob }[], adcBits = 12, fallbackRateHz = 1000) {
  return { type: 'keep', decodes, adcBits, fallbackRateHz };
}

/** Lets reads through one at a time. */
function stepper() {
  let permits = 0;
  const waiting: (() => void)[] = [];
  return {
    wait: (): Promise<void> => {
      if (permits > 0) {
        permits--;
        return Promise.resolve();
      }
      return new Promise<void>((resolve) => waiting.push(resolve));
    },
    step(n = 1) {
      for (let i = 0; i < n; i++) {
        const next = waiting.shift();
        if (next) next();
        else permits++;
      }
    },
    open() {
      permits = Infinity;
      for (const next of waiting.splice(0)) next();
    },
  };
}

function decoded(messages: WorkerMessage[], decodeId: number) {
  const m = messages.find((x) => x.type === 'decoded' && x.decodeId === decodeId);
  if (m?.type !== 'decoded') throw new Error(`no "decoded" for ${decodeId}: ${JSON.stringify(messages)}`);
  return m;
}

describe('engine worker: decoding', () => {
  it('streams a kept recording with progress, then posts "decoded" and serves flags and process', async () => {
    const { engine, live } = countingEngine();
    const { loop, messages, of, reply } = harness(engine);
    const bytes = v5Recording({ rows: 4000, rateHz: 1000 });
    const file = testFile(bytes, { chunkSize: 1500 });
    await loop.receive(keep([{ decodeId: 7, file }]));

    const progress = of(7).filter((m) => m.type === 'progress');
    expect(progress.length).toBeGreaterThan(10);
    const loaded = progress.map((m) => (m.type === 'progress' ? m.loaded : -1));
    expect(loaded.at(-1)).toBe(bytes.byteLength);
    for (let i = 1; i < loaded.length - 1; i++) expect(loaded[i]! - loaded[i - 1]!).toBeGreaterThanOrEqual(0.005 * bytes.byteLength);
    expect(progress.every((m) => m.type === 'progress' && m.total === bytes.byteLength)).toBe(true);
    expect(of(7).at(-1)?.type).toBe('decoded');
    expect(of(7).at(-2)).toEqual({ type: 'progress', decodeId: 7, loaded: bytes.byteLength, total: bytes.byteLength });

    const done = decoded(messages, 7);
    const report: DecodeReport = done.report;
    expect(report).toMatchObject({ format: 'v5', rows: 4000, detectedRateHz: 1000, gapCount: 0 });
    expect(done.duration).toBe(4);
    expect(done.flags).toEqual([0.2, 0.6, 1, 1.4, 1.8, 2.2, 2.6, 3, 3.4, 3.8]);
    expect(file.exhausted).toBe(true);
    expect(live.size).toBe(1);

    expect(await reply({ type: 'flags', id: 1, decodeId: 7 })).toEqual({ id: 1, type: 'flags', flags: done.flags });
    const processed = await reply({ type: 'process', id: 2, decodeId: 7, settingsJson: '{}', travelMapJson: SCALAR_MAPS });
    expect(processed).toMatchObject({ id: 2, type: 'process' });
    expect(processed.report).toHaveProperty('totalTravel');
    // An engine error answer becomes an error reply with the engine's text; the recording stays served.
    expect(await reply({ type: 'process', id: 3, decodeId: 7, settingsJson: '[1]', travelMapJson: SCALAR_MAPS })).toEqual({
      id: 3,
      type: 'error',
      message: 'invalid settings JSON: expected an object, got array',
    });
    expect((await reply({ type: 'flags', id: 4, decodeId: 7 })).type).toBe('flags');
  });

  it('reads to the end of the file after the data ends, so the trimmed tail does not depend on chunking', async () => {
    const bytes = v5Recording({ rows: 600, rateHz: 500, staleRows: 40, trailing: 'garbage\n\0\0 half a line' });
    const whole = sondrel.daq_new(12, 500);
    sondrel.daq_push(whole, bytes);
    const expected = JSON.parse(sondrel.daq_finish(whole)) as DecodeReport;
    sondrel.daq_free(whole);
    expect(expected.trimmedTail).toMatchObject({ rows: 42, reason: 'staleSectors' });

    for (const chunkSize of [1, 97, 4096, bytes.byteLength]) {
      const { loop, messages } = harness(countingEngine().engine);
      const file = testFile(bytes, { chunkSize });
      await loop.receive(keep([{ decodeId: 1, file }], 12, 500));
      expect(decoded(messages, 1).report.trimmedTail, `chunks of ${chunkSize}`).toEqual(expected.trimmedTail);
      expect(file.exhausted).toBe(true);
    }

    const byb = bybRecording(300, 500, 1000);
    for (const chunkSize of [1, 47, 4096]) {
      const { loop, messages } = harness(countingEngine().engine);
      await loop.receive(keep([{ decodeId: 1, file: testFile(byb, { chunkSize }) }]));
      const report = decoded(messages, 1).report;
      expect(report.format).toBe('byb');
      expect(report.rows).toBe(300);
      expect(report.trimmedTail, `chunks of ${chunkSize}`).toEqual({ rows: 0, bytes: 1000, reason: null });
    }
  });

  it.each([
    ['an empty file', new Uint8Array(0), 12, 'the file is empty'],
    [
      'a file that is not a recording',
      new TextEncoder().encode('hello "world"\n'.repeat(50)),
      12,
      'unrecognized file format: the start of the file is neither a TarvoDAQ header, a numeric data row nor a BYB record ("hello \\"world\\"")',
    ],
    [
      'a header without data',
      new TextEncoder().encode('count,time\n'),
      12,
      'no valid data: none of the 0 rows formed a run of 8 consecutive valid samples',
    ],
    ['adcBits out of range', v5Recording({ rows: 20, rateHz: 100 }), 20, 'adcBits must be between 8 and 16, got 20'],
    ['adcBits that is not whole', v5Recording({ rows: 20, rateHz: 100 }), 8.5, 'adcBits must be between 8 and 16, got 8.5'],
  ])('%s posts "decodeFailed" with the engine text', async (_name, bytes, adcBits, message) => {
    const { engine, live } = countingEngine();
    const { loop, messages, reply } = harness(engine);
    await loop.receive(keep([{ decodeId: 3, file: testFile(bytes, { chunkSize: 64 }) }], adcBits));
    const last = messages.at(-1);
    expect(last).toEqual({ type: 'decodeFailed', decodeId: 3, message });
    if (bytes.byteLength === 0) expect(messages).toHaveLength(1);
    expect(live.size).toBe(0);
    expect(await reply({ type: 'flags', id: 9, decodeId: 3 })).toEqual({ id: 9, type: 'error', message: 'No recording is loaded' });
  });

  it('decodes with adcBits at both ends of 8..16', async () => {
    const { loop, messages } = harness(countingEngine().engine);
    for (const [decodeId, bits] of [[1, 8], [2, 16]] as const) {
      await loop.receive(keep([{ decodeId, file: testFile(v5Recording({ rows: 20, rateHz: 100 })) }], bits));
      expect(decoded(messages, decodeId).report.adcBits.configured).toBe(bits);
    }
  });

  it('stops reading a file the decoder refused at its start', async () => {
    const file = testFile(new TextEncoder().encode('"no",' + 'x'.repeat(5000) + '\n'), { chunkSize: 64 });
    const { loop, messages } = harness(countingEngine().engine);
    // A file that does not open with a known layout and contains far more data than needed.
    const big = testFile(new TextEncoder().encode('zzz\n'.repeat(200000)), { chunkSize: 1024 });
    await loop.receive(keep([{ decodeId: 1, file }, { decodeId: 2, file: big }]));
    expect(messages.filter((m) => m.type === 'decodeFailed')).toHaveLength(2);
    expect(big.cancelled).toBe(true);
    expect(big.reads).toBeLessThan(5);
  });

  it('fails the decode when the file cannot be read', async () => {
    const { engine, live } = countingEngine();
    const { loop, messages } = harness(engine);
    const file = testFile(v5Recording({ rows: 1000, rateHz: 1000 }), {
      chunkSize: 1000,
      failAt: { chunk: 3, error: new Error('The file could not be read') },
    });
    await loop.receive(keep([{ decodeId: 5, file }]));
    expect(messages.at(-1)).toEqual({ type: 'decodeFailed', decodeId: 5, message: 'The file could not be read' });
    expect(live.size).toBe(0);
  });

  it('keeps a decoded recording without decoding it again, whatever the new adcBits', async () => {
    const { engine } = countingEngine();
    const newSpy = vi.spyOn(engine, 'daq_new');
    const { loop, messages } = harness(engine);
    const file = testFile(v5Recording({ rows: 100, rateHz: 100 }));
    await loop.receive(keep([{ decodeId: 1, file }]));
    const count = messages.length;
    await loop.receive(keep([{ decodeId: 1, file }], 20, 5));
    expect(messages).toHaveLength(count);
    expect(newSpy).toHaveBeenCalledTimes(1);
  });
});

describe('engine worker: keep order and supersession', () => {
  it('decodes in keep order; a newer keep stops a dropped decode silently and reorders the queue', async () => {
    const { engine, live, freed } = countingEngine();
    const { loop, messages, of, reply } = harness(engine);
    const gate = stepper();
    const slow = testFile(v5Recording({ rows: 3000, rateHz: 1000 }), { chunkSize: 1000, gate: gate.wait });
    const two = testFile(v5Recording({ rows: 200, rateHz: 200 }));
    const three = testFile(v5Recording({ rows: 300, rateHz: 300 }));

    const first = loop.receive(keep([{ decodeId: 1, file: slow }, { decodeId: 2, file: two }, { decodeId: 3, file: three }]));
    // Let decode 1 take three chunks.
    gate.step(3);
    await vi.waitFor(() => expect(slow.reads).toBe(3));
    expect(live.size).toBe(1);
    // Decode 1 is still streaming: requests for it are refused, and answered meanwhile.
    expect(await reply({ type: 'flags', id: 11, decodeId: 1 })).toEqual({ id: 11, type: 'error', message: 'No recording is loaded' });

    const before = of(1).length;
    const second = loop.receive(keep([{ decodeId: 3, file: three }, { decodeId: 2, file: two }]));
    // Decode 1's session is released at once; its pending read ends it without a message.
    expect(freed).toHaveLength(1);
    gate.open();
    await Promise.all([first, second]);
    expect(of(1)).toHaveLength(before);
    expect(slow.cancelled).toBe(true);

    const order = messages.filter((m) => m.type === 'decoded').map((m) => ('decodeId' in m ? m.decodeId : 0));
    expect(order).toEqual([3, 2]);
    expect(decoded(messages, 3).report.rows).toBe(300);
    expect(decoded(messages, 2).report.rows).toBe(200);

    // Dropping everything releases every session exactly once.
    await loop.receive(keep([]));
    expect(live.size).toBe(0);
    expect(freed).toHaveLength(3);
    expect(await reply({ type: 'flags', id: 12, decodeId: 2 })).toMatchObject({ type: 'error', message: 'No recording is loaded' });
  });

  it('a recording dropped and kept again under the same decode id starts over', async () => {
    const { engine, live } = countingEngine();
    const { loop, messages } = harness(engine);
    const gate = stepper();
    const file = testFile(v5Recording({ rows: 2000, rateHz: 1000 }), { chunkSize: 2000, gate: gate.wait });
    const first = loop.receive(keep([{ decodeId: 4, file }]));
    gate.step();
    await vi.waitFor(() => expect(file.reads).toBe(1));
    void loop.receive(keep([]));
    const again = loop.receive(keep([{ decodeId: 4, file: testFile(v5Recording({ rows: 500, rateHz: 500 })) }]));
    gate.open();
    await Promise.all([first, again]);
    expect(messages.filter((m) => m.type === 'decoded' || m.type === 'decodeFailed')).toHaveLength(1);
    expect(decoded(messages, 4).report.rows).toBe(500);
    expect(live.size).toBe(1);
  });
});

describe('engine worker: requests', () => {
  async function readyHarness(extra?: Partial<SessionQueryExports>) {
    const counting = countingEngine(extra);
    const h = harness(counting.engine);
    await h.loop.receive(
      keep([
        { decodeId: 1, file: testFile(v5Recording({ rows: 1000, rateHz: 1000 })) },
        { decodeId: 2, file: new Blob([v5Recording({ rows: 500, rateHz: 500 }) as BlobPart]) },
      ]),
    );
    expect(h.messages.filter((m) => m.type === 'decoded')).toHaveLength(2);
    return h;
  }

  it('refuses bad requests with an error reply that carries the request id', async () => {
    const { reply, loop, messages } = await readyHarness();
    const cases: [Record<string, unknown>, string][] = [
      [{ type: 'series', id: 1, decodeId: 1, key: 7, t0: 0, t1: 1, maxPoints: 10, axis: 'time' }, 'invalid series request: member "key" must be a text'],
      [{ type: 'series', id: 2, decodeId: 1, key: 'time', t0: 0, t1: 1, maxPoints: 1.5, axis: 'time' }, 'invalid series request: member "maxPoints" must be a 32-bit integer'],
      [{ type: 'scatter', id: 3, decodeId: 1, xKey: 'a', yKey: 'b', t0: '0', t1: 1, maxPoints: 10 }, 'invalid scatter request: member "t0" must be a number'],
      [{ type: 'channelStats', id: 'x', decodeId: 1, keys: 'front_travel', t0: 0, t1: 1 }, 'invalid channelStats request: member "keys" must be an array of texts'],
      [{ type: 'transmissibility', id: 5, decodeId: 1, pairs: [{ output: 'a' }], t0: 0, t1: 1, fmax: 50 }, 'invalid transmissibility request: member "pairs" must be an array of {output, input} texts'],
      [{ type: 'process', id: 6, settingsJson: '{}', travelMapJson: '{}' }, 'invalid process request: member "decodeId" must be a number'],
      [{ type: 'process', id: 7, decodeId: 99, settingsJson: '{}', travelMapJson: SCALAR_MAPS }, 'No recording is loaded'],
      [{ type: 'gpsOffset', id: 8, fromDecodeId: 1, toDecodeId: 99, t: 0 }, 'No recording is loaded'],
      [{ type: 'process', id: 9, decodeId: 1, settingsJson: '{}', travelMapJson: '{' }, 'invalid travel map JSON: '],
    ];
    for (const [request, message] of cases) {
      const answer = await reply(request);
      expect(answer.id).toBe(request.id);
      expect(answer.type).toBe('error');
      expect(answer.message as string).toContain(message);
    }
    // Messages that are not requests get no reply.
    const count = messages.length;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    for (const m of [null, 7, 'series', { type: 'nonsense' }, { type: 'keep', decodes: 'all' }]) await loop.receive(m);
    expect(messages).toHaveLength(count);
    expect(warn).toHaveBeenCalledTimes(1);
    warn.mockRestore();
  });

  it('answers a request of an unknown type with an error reply, so that no request waits forever', async () => {
    const { reply } = await readyHarness();
    expect(await reply({ type: 'nonsense', id: 1, decodeId: 1 })).toEqual({
      id: 1,
      type: 'error',
      message: 'unknown request type "nonsense"',
    });
    expect(await reply({ id: 2 })).toEqual({ id: 2, type: 'error', message: 'invalid request: member "type" must be a text' });
  });

  it('answers a query the engine does not export with an error reply', async () => {
    const { reply } = await readyHarness({});
    expect(await reply({ type: 'analysis', id: 4, decodeId: 1, t0: 0, t1: 1 })).toEqual({
      id: 4,
      type: 'error',
      message: 'this engine build does not offer daq_analysis',
    });
  });

  const queriesExported = 'daq_series' in sondrel && 'daq_analysis' in sondrel;
  it.runIf(queriesExported)('serves series and analysis of the engine before and after processing', async () => {
    const { reply } = await readyHarness();
    const series = (id: number, key: string) => reply({ type: 'series', id, decodeId: 1, key, t0: 0, t1: 1, maxPoints: 50, axis: 'time' });
    expect(await reply({ type: 'analysis', id: 1, decodeId: 1, t0: 0, t1: 1 })).toEqual({
      id: 1,
      type: 'error',
      message: 'the recording has not been processed yet',
    });
    const raw = await series(2, 'front_disp');
    expect(raw.type).toBe('series');
    expect((raw.data as Float32Array).length).toBeGreaterThan(0);
    expect((await series(3, 'rear_filtered')).data).toEqual(new Float32Array(0));

    await reply({ type: 'process', id: 4, decodeId: 1, settingsJson: '{}', travelMapJson: SCALAR_MAPS });
    const travel = await series(5, 'rear_filtered');
    expect((travel.data as Float32Array).length % 2).toBe(0);
    expect((travel.data as Float32Array).length).toBeGreaterThan(0);
    expect(await reply({ type: 'analysis', id: 6, decodeId: 1, t0: 0, t1: 1 })).toMatchObject({ id: 6, type: 'analysis' });
  });

  it('passes each query to the session with its members, keys and pairs as JSON text', async () => {
    const backing = new Float32Array([9, 1, 2, 3, 10, 20, 30, 9]);
    const queries = {
      daq_series: vi.fn(() => new Float32Array([1, 2, 10, 20])),
      daq_scatter: vi.fn(() => backing.subarray(1, 7)),
      daq_analysis: vi.fn(() => '{"range":[0,1],"run":null}'),
      daq_channel_histogram: vi.fn(() => '{"edges":[0,1],"series":[]}'),
      daq_channel_stats: vi.fn(() => '{"error":"channel \\"front_travel\\" is not available in this recording"}'),
      daq_spectrum: vi.fn(() => '{"fs":1000}'),
      daq_transmissibility: vi.fn(() => '{"fs":1000,"pairs":[]}'),
      daq_position_at: vi.fn((h: number, t: number) => (h === -1 || t > 5 ? new Float64Array(0) : new Float64Array([-47.5, 11.5]))),
      daq_time_near: vi.fn(() => new Float64Array([3.25, 1.5])),
    };
    const { reply } = await readyHarness(queries);
    const any = expect.any(Number);

    const series = await reply({ type: 'series', id: 1, decodeId: 1, key: 'front_travel', t0: 0, t1: 2, maxPoints: 500, axis: 'time' });
    expect(queries.daq_series).toHaveBeenCalledWith(any, 'front_travel', 0, 2, 500, 'time');
    expect(series).toEqual({ id: 1, type: 'series', data: new Float32Array([1, 2, 10, 20]) });

    // A scatter is answered as a series; a view on a larger buffer is copied, never the engine's buffer moved.
    const scatter = await reply({ type: 'scatter', id: 2, decodeId: 1, xKey: 'front_travel', yKey: 'rear_travel', t0: 0, t1: 1, maxPoints: 3 });
    expect(queries.daq_scatter).toHaveBeenCalledWith(any, 'front_travel', 'rear_travel', 0, 1, 3);
    expect(scatter).toEqual({ id: 2, type: 'series', data: new Float32Array([1, 2, 3, 10, 20, 30]) });
    expect(backing.byteLength).toBe(32);

    expect(await reply({ type: 'analysis', id: 3, decodeId: 1, t0: 0.5, t1: 1 })).toEqual({ id: 3, type: 'analysis', analysis: { range: [0, 1], run: null } });
    expect(queries.daq_analysis).toHaveBeenCalledWith(any, 0.5, 1);

    const histogram = { type: 'channelHistogram', id: 4, decodeId: 1, keys: ['front_travel', 'rear_travel'], t0: 0, t1: 1, bins: 20, lo: NaN, hi: NaN };
    expect(await reply(histogram)).toEqual({ id: 4, type: 'channelHistogram', histogram: { edges: [0, 1], series: [] } });
    expect(queries.daq_channel_histogram).toHaveBeenCalledWith(any, '["front_travel","rear_travel"]', 0, 1, 20, NaN, NaN);

    expect(await reply({ type: 'channelStats', id: 5, decodeId: 1, keys: ['front_travel'], t0: 0, t1: 1 })).toEqual({
      id: 5,
      type: 'error',
      message: 'channel "front_travel" is not available in this recording',
    });

    expect(await reply({ type: 'spectrum', id: 6, decodeId: 1, keys: ['front_travel'], t0: 0, t1: 1, fmax: 40 })).toEqual({ id: 6, type: 'spectrum', spectrum: { fs: 1000 } });
    expect(queries.daq_spectrum).toHaveBeenCalledWith(any, '["front_travel"]', 0, 1, 40);

    const pairs = [{ output: 'acc_bar_z', input: 'acc_front_z', extra: 1 }];
    expect(await reply({ type: 'transmissibility', id: 7, decodeId: 1, pairs, t0: 0, t1: 1, fmax: 40 })).toMatchObject({ id: 7, type: 'transmissibility' });
    expect(queries.daq_transmissibility).toHaveBeenCalledWith(any, '[{"output":"acc_bar_z","input":"acc_front_z"}]', 0, 1, 40);

    expect(await reply({ type: 'gpsOffset', id: 8, fromDecodeId: 1, toDecodeId: 2, t: 2 })).toEqual({ id: 8, type: 'gpsOffset', offset: { offsetS: 1.25, missM: 1.5 } });
    expect(queries.daq_time_near).toHaveBeenCalledWith(any, -47.5, 11.5, 2);
    // No position at t in the first recording: no offset.
    expect(await reply({ type: 'gpsOffset', id: 9, fromDecodeId: 1, toDecodeId: 2, t: 6 })).toEqual({ id: 9, type: 'gpsOffset', offset: null });
    queries.daq_time_near.mockReturnValueOnce(new Float64Array(0));
    expect(await reply({ type: 'gpsOffset', id: 10, fromDecodeId: 1, toDecodeId: 2, t: 1 })).toEqual({ id: 10, type: 'gpsOffset', offset: null });
  });

  it('moves series buffers to the page instead of copying them', async () => {
    const data = new Float32Array([0, 1, 5, 6]);
    const sent: Transferable[][] = [];
    const loop = createWorkerLoop({ loadEngine: async () => countingEngine({ daq_series: () => data }).engine, post: (_m, t) => sent.push(t) });
    await loop.receive(keep([{ decodeId: 1, file: testFile(v5Recording({ rows: 100, rateHz: 100 })) }]));
    await loop.receive({ type: 'series', id: 1, decodeId: 1, key: 'time', t0: 0, t1: 1, maxPoints: 10, axis: 'time' });
    expect(sent.at(-1)).toEqual([data.buffer]);
  });
});

describe('engine worker: engine start', () => {
  it('shares one start, reports a failed start to the decode and waiting requests, and retries on the next message', async () => {
    const { engine } = countingEngine();
    const load = vi.fn<() => Promise<EngineModule>>().mockRejectedValueOnce(new Error('out of memory')).mockResolvedValue(engine);
    const { loop, messages, reply } = harness(load);
    const file = testFile(v5Recording({ rows: 100, rateHz: 100 }));
    const [answer] = await Promise.all([
      reply({ type: 'flags', id: 1, decodeId: 1 }),
      loop.receive(keep([{ decodeId: 1, file }])),
    ]);
    expect(answer).toEqual({ id: 1, type: 'error', message: 'out of memory' });
    expect(messages).toContainEqual({ type: 'decodeFailed', decodeId: 1, message: 'out of memory' });
    expect(load).toHaveBeenCalledTimes(1);

    await loop.receive(keep([]));
    await loop.receive(keep([{ decodeId: 2, file }]));
    expect(decoded(messages, 2).report.rows).toBe(100);
    expect((await reply({ type: 'flags', id: 2, decodeId: 2 })).type).toBe('flags');
    expect(load).toHaveBeenCalledTimes(2);
  });
});
