import { describe, expect, it, vi } from 'vitest';
import { DaqWorkerClient, REQUEST_CACHE_LIMIT } from './daqWorkerClient';
import { DaqSupersededError, DaqWorkerLostError } from './errors';
import { fakeWorkers, runFile, seriesData } from './testing';

const SETTINGS = { adcBits: 12, fallbackRateHz: 1000 };

function setup() {
  const workers = fakeWorkers();
  const client = new DaqWorkerClient({ createWorker: workers.create });
  const keep = (...ids: number[]) =>
    client.keep({ runs: ids.map((id) => ({ id, file: runFile(`run-${id}.csv`) })), ...SETTINGS });
  return { workers, client, keep };
}

/** The promise's outcome once settled: its value, or the error it failed with. */
async function outcome<T>(promise: Promise<T>): Promise<T | Error> {
  return promise.catch((error: Error) => error);
}

describe('keeping recordings', () => {
  it('starts no worker for an empty keep, and a later empty keep drops every recording', async () => {
    const { workers, client, keep } = setup();
    expect(keep().size).toBe(0);
    expect(workers.made).toHaveLength(0);

    const handles = keep(1, 2);
    expect(workers.made).toHaveLength(1);
    expect(workers.last.keeps[0]).toMatchObject({ adcBits: 12, fallbackRateHz: 1000 });
    expect(workers.last.keptDecodeIds).toEqual([1, 2]);
    const flags = handles.get(1)!.flags();

    expect(keep().size).toBe(0);
    expect(workers.last.keptDecodeIds).toEqual([]);
    expect(await outcome(flags)).toEqual(new DaqSupersededError('flags'));
    expect(await outcome(handles.get(2)!.result)).toEqual(new DaqSupersededError('keep'));
    // A request on the dropped handle fails at once, without a message to the worker.
    const sent = client.requestCount;
    expect(await outcome(handles.get(1)!.series('x', [0, 1], 10))).toEqual(new DaqSupersededError('series'));
    expect(client.requestCount).toBe(sent);
  });

  it('keeps a listed recording under its decode id and gives a new one to a run kept again after a drop', () => {
    const { workers, keep } = setup();
    const first = keep(1, 2);
    const again = keep(2, 1);
    expect(again.get(1)).toBe(first.get(1));
    expect(workers.last.keptDecodeIds).toEqual([2, 1]);
    keep(2);
    const back = keep(2, 1);
    expect(back.get(1)).not.toBe(first.get(1));
    expect(workers.last.keptDecodeIds).toEqual([2, 3]);
  });

  it('reports decode progress, its result and its failure; messages for unknown decodes are ignored', async () => {
    const { workers, keep } = setup();
    const handles = keep(1, 2);
    const progress = vi.fn();
    handles.get(1)!.onProgress = progress;
    const worker = workers.last;
    worker.progress(1, 0, 0);
    worker.progress(1, 50, 200);
    worker.progress(1, 300, 200);
    worker.progress(9, 50, 200);
    worker.decoded(9);
    expect(progress.mock.calls).toEqual([[0.25], [1]]);

    worker.decoded(1, { duration: 12.5, flags: [1, 2] });
    worker.decodeFailed(2, 'the file is empty');
    expect(await handles.get(1)!.result).toMatchObject({ duration: 12.5, flags: [1, 2], report: { format: 'v5' } });
    expect(await outcome(handles.get(2)!.result)).toEqual(new Error('the file is empty'));
  });
});

describe('replies', () => {
  it('splits a series into two views of the reply buffer and checks the reply type and length', async () => {
    const { workers, keep } = setup();
    const handle = keep(1).get(1)!;
    const worker = workers.last;

    const series = handle.series('front_filtered', [0, 2], 100);
    const data = seriesData([0, 1, 2], [5, 6, 7]);
    worker.reply(worker.unanswered('series')[0]!, { data });
    const { x, y } = await series;
    expect([...x]).toEqual([0, 1, 2]);
    expect([...y]).toEqual([5, 6, 7]);
    expect(x.buffer).toBe(data.buffer);
    expect(y.buffer).toBe(data.buffer);
    expect(worker.requests('series')[0]).toEqual({
      type: 'series', id: 1, decodeId: 1, key: 'front_filtered', t0: 0, t1: 2, maxPoints: 100, axis: 'time',
    });

    const odd = handle.series('rear_filtered', [0, 2], 100);
    worker.reply(worker.unanswered('series')[0]!, { data: new Float32Array(3) });
    expect(await outcome(odd)).toEqual(new Error('sondrel series has odd length 3'));

    const mismatch = handle.analysis([0, 2]);
    worker.reply(worker.unanswered('analysis')[0]!, { flags: [] }, 'flags');
    expect(await outcome(mismatch)).toEqual(new Error('sondrel expected an "analysis" response but got "flags"'));

    const refused = handle.channelStats(['nope'], [0, 2]);
    worker.fail(worker.unanswered('channelStats')[0]!, 'channel "nope" is not available in this recording');
    expect(await outcome(refused)).toEqual(new Error('channel "nope" is not available in this recording'));
  });

  it('answers a scatter from a "series" reply and sends a histogram without a span as NaN bounds', async () => {
    const { workers, keep } = setup();
    const handle = keep(1).get(1)!;
    const worker = workers.last;
    const scatter = handle.scatter('front_speed', 'rear_speed', [0, 1], 50);
    worker.reply(worker.unanswered('scatter')[0]!, { data: seriesData([1], [2]) });
    expect([...(await scatter).y]).toEqual([2]);

    void handle.channelHistogram(['front_filtered'], [0, 1], 20);
    void handle.channelHistogram(['front_filtered'], [0, 1], 20, [160, 0]);
    const [auto, fixed] = worker.requests('channelHistogram');
    expect(auto).toMatchObject({ lo: NaN, hi: NaN, bins: 20 });
    expect(fixed).toMatchObject({ lo: 0, hi: 160 });
  });
});

describe('request cache', () => {
  it('shares one request between equal questions until a new processing', async () => {
    const { workers, keep } = setup();
    const handle = keep(1).get(1)!;
    const worker = workers.last;
    const a = handle.series('front_filtered', [0, 1], 100);
    const b = handle.series('front_filtered', [0, 1], 100);
    expect(b).toBe(a);
    expect(worker.requests('series')).toHaveLength(1);
    // The uncached read always asks.
    void handle.seriesUncached('front_filtered', [0, 1], 100);
    expect(worker.requests('series')).toHaveLength(2);

    void handle.process({ a: 1 }, { m: 1 });
    handle.series('front_filtered', [0, 1], 100);
    expect(worker.requests('series')).toHaveLength(3);
  });

  it('forgets a failed answer so that the question is asked again', async () => {
    const { workers, keep } = setup();
    const handle = keep(1).get(1)!;
    const worker = workers.last;
    const failed = handle.analysis([0, 1]);
    worker.fail(worker.unanswered('analysis')[0]!, 'the recording has not been processed yet');
    await outcome(failed);
    void handle.analysis([0, 1]);
    expect(worker.requests('analysis')).toHaveLength(2);
  });

  it('drops the least recently used of 161 distinct questions', () => {
    const { workers, keep } = setup();
    const handle = keep(1).get(1)!;
    const worker = workers.last;
    const ask = (i: number) => handle.channelStats(['front_filtered'], [i, i + 1]);
    for (let i = 0; i < REQUEST_CACHE_LIMIT; i++) void ask(i);
    void ask(0); // now the most recent: question 1 is the oldest
    void ask(REQUEST_CACHE_LIMIT);
    expect(worker.requests()).toHaveLength(REQUEST_CACHE_LIMIT + 1);
    void ask(0);
    void ask(2);
    expect(worker.requests()).toHaveLength(REQUEST_CACHE_LIMIT + 1);
    void ask(1);
    expect(worker.requests()).toHaveLength(REQUEST_CACHE_LIMIT + 2);
  });
});

describe('processing', () => {
  it('sends equal inputs once and lets different inputs supersede the pending processing', async () => {
    const { workers, keep } = setup();
    const handle = keep(1).get(1)!;
    const worker = workers.last;
    const maps = { sensor: { kind: 'scalar', leverage: 2.5 } };
    const first = handle.process({ forkTravel: 160 }, maps);
    expect(handle.process({ forkTravel: 160 }, maps)).toBe(first);
    expect(worker.requests('process')).toHaveLength(1);
    expect(worker.requests('process')[0]).toMatchObject({ settingsJson: '{"forkTravel":160}', travelMapJson: JSON.stringify(maps) });

    const second = handle.process({ forkTravel: 170 }, maps);
    expect(await outcome(first)).toEqual(new DaqSupersededError('process'));
    // The worker still answers the replaced request; its reply finds no one waiting.
    const [old, current] = worker.requests('process');
    worker.reply(old!, { report: { durationS: 1 } });
    worker.reply(current!, { report: { durationS: 2 } });
    expect(await second).toEqual({ durationS: 2 });
    // A finished processing with the same inputs is not asked again.
    expect(handle.process({ forkTravel: 170 }, maps)).toBe(second);

    const failing = handle.process({ forkTravel: 180 }, maps);
    worker.fail(worker.unanswered('process')[0]!, 'invalid DAQ settings: forkTravel must be a positive number, got 0');
    await outcome(failing);
    void handle.process({ forkTravel: 180 }, maps);
    expect(worker.requests('process')).toHaveLength(4);
  });
});

describe('reads after processing', () => {
  it('holds the read while the run processes and sends it behind the requests made on the answer', async () => {
    vi.useFakeTimers();
    try {
      const { workers, keep } = setup();
      const handle = keep(1).get(1)!;
      const worker = workers.last;
      const processed = handle.process({}, {});
      const table = handle.seriesUncached('distance', [0, 10], 8192, { afterProcessing: true });
      expect(worker.requests('series')).toHaveLength(0);
      worker.reply(worker.requests('process')[0]!, { report: { durationS: 10 } });
      await processed;
      void handle.analysis([0, 10]);
      await vi.advanceTimersByTimeAsync(0);
      expect(worker.requests().map((r) => r.type)).toEqual(['process', 'analysis', 'series']);
      worker.reply(worker.requests('series')[0]!, { data: seriesData([0, 10], [0, 50]) });
      expect([...(await table).y]).toEqual([0, 50]);
      // With no processing under way the read goes at once.
      void handle.seriesUncached('distance', [0, 10], 8192, { afterProcessing: true });
      expect(worker.requests('series')).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it('fails a held read when its recording is dropped or the worker is lost', async () => {
    const { workers, keep } = setup();
    const handles = keep(1, 2);
    void handles.get(1)!.process({}, {});
    void handles.get(2)!.process({}, {});
    const dropped = handles.get(1)!.seriesUncached('distance', [0, 1], 10, { afterProcessing: true });
    const lost = handles.get(2)!.seriesUncached('distance', [0, 1], 10, { afterProcessing: true });
    keep(2);
    expect(await outcome(dropped)).toEqual(new DaqSupersededError('series'));
    workers.last.crash('boom');
    expect(await outcome(lost)).toBeInstanceOf(DaqWorkerLostError);
    expect(workers.made[0]!.requests('series')).toHaveLength(0);
  });
});

describe('a lost worker', () => {
  it('fails old handles without a request, tells the listeners once, and a new keep starts over', async () => {
    const { workers, client, keep } = setup();
    const handles = keep(1, 2);
    const pending = handles.get(1)!.series('front_filtered', [0, 1], 10);
    const lost = vi.fn();
    const stop = client.onWorkerLost(lost);
    workers.last.crash('out of memory');

    const error = new DaqWorkerLostError('out of memory');
    expect(error.message).toBe('The DAQ worker stopped (out of memory). Reload the recording.');
    expect(workers.made[0]!.terminated).toBe(true);
    expect(lost).toHaveBeenCalledTimes(1);
    expect(lost.mock.calls[0]![0]).toEqual(error);
    expect(await outcome(pending)).toEqual(error);
    expect(await outcome(handles.get(2)!.result)).toEqual(error);
    const sent = client.requestCount;
    expect(await outcome(handles.get(1)!.series('front_filtered', [0, 1], 10))).toEqual(error);
    expect(client.requestCount).toBe(sent);

    const again = keep(1, 2);
    expect(workers.made).toHaveLength(2);
    expect(workers.last.keptDecodeIds).toEqual([3, 4]);
    expect(again.get(1)).not.toBe(handles.get(1));

    stop();
    workers.last.garble();
    expect(lost).toHaveBeenCalledTimes(1);
    expect(await outcome(again.get(1)!.result)).toEqual(new DaqWorkerLostError('a reply could not be read'));
  });

  it('names a worker that cannot start, or fails without a message, as failing to start', async () => {
    const client = new DaqWorkerClient({
      createWorker: () => {
        throw new Error('blocked');
      },
    });
    const handle = client.keep({ runs: [{ id: 1, file: runFile('a.csv') }], ...SETTINGS }).get(1)!;
    expect(await outcome(handle.result)).toEqual(new DaqWorkerLostError('it failed to start'));

    const { workers, keep } = setup();
    const other = keep(1).get(1)!;
    workers.last.crash();
    expect(await outcome(other.result)).toEqual(new DaqWorkerLostError('it failed to start'));
  });
});

describe('GPS offset', () => {
  it('accepts only its own handles, and fails when either recording is dropped meanwhile', async () => {
    const { workers, client, keep } = setup();
    const handles = keep(1, 2);
    const [from, to] = [handles.get(1)!, handles.get(2)!];
    const foreign = setup().keep(1).get(1)!;
    expect(await outcome(client.gpsOffset({ from: foreign, to, t: 1 }))).toEqual(
      new Error('sondrel gpsOffset was given a handle it did not make'),
    );

    const found = client.gpsOffset({ from, to, t: 3 });
    const request = workers.last.unanswered('gpsOffset')[0]!;
    expect(request).toMatchObject({ fromDecodeId: 1, toDecodeId: 2, t: 3 });
    workers.last.reply(request, { offset: { offsetS: 2, missM: 0.5 } });
    expect(await found).toEqual({ offsetS: 2, missM: 0.5 });

    const waiting = client.gpsOffset({ from, to, t: 3 });
    keep(1);
    expect(await outcome(waiting)).toEqual(new DaqSupersededError('gpsOffset'));
    expect(await outcome(client.gpsOffset({ from, to, t: 3 }))).toEqual(new DaqSupersededError('gpsOffset'));
  });
});
