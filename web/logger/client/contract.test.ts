// The client against the real worker loop and engine: what it sends is what
// the worker understands, and what the worker answers is what it expects.
import createSondrel from '@engines/sondrel';
import { describe, expect, it } from 'vitest';
import { createWorkerLoop } from '../engine/workerLoop';
import { v5Recording } from '../engine/testRecordings';
import { DaqWorkerClient, type EngineWorker } from './daqWorkerClient';

const sondrel = await createSondrel();
const SCALAR = { kind: 'scalar', leverage: 2.5 };

/** The worker loop behind a worker's interface: messages cross as structured clones, buffers are moved. */
function loopWorker(): EngineWorker {
  const target = new EventTarget();
  const loop = createWorkerLoop({
    loadEngine: async () => sondrel,
    post: (message, transfer) => {
      const data: unknown = structuredClone(message, { transfer });
      setTimeout(() => target.dispatchEvent(new MessageEvent('message', { data })), 0);
    },
  });
  return {
    postMessage: (message) => void loop.receive(message),
    addEventListener: (type, listener) => target.addEventListener(type, listener),
    terminate: () => undefined,
  };
}

const recording = (name: string) =>
  new File([v5Recording({ rows: 4000, rateHz: 1000 }) as BlobPart], name, { lastModified: 1 });

describe('the client against the real worker', () => {
  it('decodes, processes and answers every kind of request', async () => {
    const client = new DaqWorkerClient({ createWorker: loopWorker });
    const handles = client.keep({
      runs: [
        { id: 1, file: recording('a.csv') },
        { id: 2, file: recording('b.csv') },
      ],
      adcBits: 12,
      fallbackRateHz: 1000,
    });
    const [a, b] = [handles.get(1)!, handles.get(2)!];
    const shares: number[] = [];
    a.onProgress = (share) => shares.push(share);
    const decoded = await a.result;
    expect(decoded).toMatchObject({ duration: 4, flags: [0.2, 0.6, 1, 1.4, 1.8, 2.2, 2.6, 3, 3.4, 3.8], report: { format: 'v5', rows: 4000 } });
    expect(shares.at(-1)).toBe(1);

    const report = await a.process({ adcBits: 12, filterCutoffHz: 100 }, { sensor: SCALAR, shock: SCALAR });
    expect(report.channels).toContain('front_filtered');
    expect(report.totalTravel.rear).toBeCloseTo(137.5);

    const { x, y } = await a.series('front_filtered', [0, 2], 200);
    expect(x.length).toBe(y.length);
    expect(x.length).toBeGreaterThan(10);
    expect(x.buffer).toBe(y.buffer);
    expect((await a.scatter('front_filtered', 'rear_filtered', [0, 2], 50)).x.length).toBeGreaterThan(0);
    expect((await a.analysis([0, 4])).range).toEqual([0, 4]);
    expect((await a.channelHistogram(['front_filtered'], [0, 4], 10, [0, 200])).edges).toHaveLength(11);
    expect((await a.channelStats(['front_filtered'], [0, 4]))[0]).toMatchObject({ key: 'front_filtered', stats: { count: 4000 } });
    expect(await a.flags()).toEqual(decoded.flags);
    await expect(a.channelStats(['nope'], [0, 4])).rejects.toThrow('channel "nope" is not available in this recording');

    await b.result;
    const offset = await client.gpsOffset({ from: a, to: b, t: 2 });
    expect(offset).toMatchObject({ offsetS: expect.closeTo(0, 1) });
    client.dispose();
  });
});
