// The worker script itself, bundled with the engine and run in a Node worker
// thread that stands in for a browser's module worker.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { Worker } from 'node:worker_threads';
import { build } from 'rolldown';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { WorkerMessage } from './protocol';
import { v5Recording } from './testRecordings';

const here = path.dirname(fileURLToPath(import.meta.url));
const wasmDir = process.env.KINETRIX_WASM_DIR ?? path.resolve(here, '../../../build/wasm');
let tmp: string;
let boot: string;

// A worker global: messages from the thread's port arrive as "message" events
// on `self` once the script has run (a browser holds them until then too), and
// `postMessage` sends to the port.
const BOOT = `
import { parentPort, workerData } from 'node:worker_threads';
class WorkerGlobalScope extends EventTarget {
  postMessage(message, transfer) { parentPort.postMessage(message, transfer); }
}
globalThis.WorkerGlobalScope = WorkerGlobalScope;
globalThis.self = new WorkerGlobalScope();
await import(workerData.script);
parentPort.on('message', (data) => self.dispatchEvent(new MessageEvent('message', { data })));
`;

beforeAll(async () => {
  tmp = mkdtempSync(path.join(os.tmpdir(), 'sondrel-worker-'));
  await build({
    input: path.join(here, 'sondrel.worker.ts'),
    output: { file: path.join(tmp, 'sondrel.worker.mjs'), format: 'esm' },
    plugins: [
      {
        name: 'engine-module',
        resolveId: (id) => (id === '@engines/sondrel' ? path.join(wasmDir, 'sondrel', 'sondrel.mjs') : null),
      },
    ],
    logLevel: 'silent',
  });
  boot = path.join(tmp, 'boot.mjs');
  writeFileSync(boot, BOOT);
}, 60000);

afterAll(() => {
  if (tmp) rmSync(tmp, { recursive: true, force: true });
});

describe('engine worker script', () => {
  it('does nothing when loaded outside a worker', async () => {
    await expect(import('./sondrel.worker')).resolves.toBeDefined();
  });

  it('decodes a recording file and answers requests', async () => {
    const worker = new Worker(boot, { workerData: { script: pathToFileURL(path.join(tmp, 'sondrel.worker.mjs')).href } });
    const messages: WorkerMessage[] = [];
    const next = (pred: (m: WorkerMessage) => boolean) =>
      new Promise<WorkerMessage>((resolve, reject) => {
        const found = messages.find(pred);
        if (found) return resolve(found);
        const onMessage = (m: WorkerMessage) => {
          if (pred(m)) {
            worker.off('message', onMessage);
            resolve(m);
          }
        };
        worker.on('message', onMessage);
        worker.once('error', reject);
      });
    worker.on('message', (m: WorkerMessage) => messages.push(m));
    try {
      const file = new Blob([v5Recording({ rows: 2000, rateHz: 1000 }) as BlobPart]);
      worker.postMessage({ type: 'keep', decodes: [{ decodeId: 1, file }], adcBits: 12, fallbackRateHz: 1000 });
      const done = await next((m) => m.type === 'decoded' || m.type === 'decodeFailed');
      expect(done).toMatchObject({ type: 'decoded', decodeId: 1, duration: 2, report: { rows: 2000 } });
      expect(messages.some((m) => m.type === 'progress')).toBe(true);

      worker.postMessage({ type: 'flags', id: 1, decodeId: 1 });
      expect(await next((m) => 'id' in m && m.id === 1)).toEqual({ id: 1, type: 'flags', flags: [0.2, 0.6, 1, 1.4, 1.8] });
      const maps = JSON.stringify({ sensor: { kind: 'scalar', leverage: 2.5 }, shock: { kind: 'scalar', leverage: 2.5 } });
      worker.postMessage({ type: 'process', id: 3, decodeId: 1, settingsJson: '{}', travelMapJson: maps });
      expect(await next((m) => 'id' in m && m.id === 3)).toMatchObject({ id: 3, type: 'process', report: { totalTravel: {} } });
      worker.postMessage({ type: 'flags', id: 2, decodeId: 2 });
      expect(await next((m) => 'id' in m && m.id === 2)).toEqual({ id: 2, type: 'error', message: 'No recording is loaded' });
    } finally {
      await worker.terminate();
    }
  });
});
