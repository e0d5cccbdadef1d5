// End-to-end timing of the engine worker's loop on a 10-minute 2 kHz v5
// recording (travel, GPS, flag and two IMUs): from the keep message to
// "decoded", and on to the first processed series. The loop is driven in
// Node with the WebAssembly engine, the file streamed in 64 KiB chunks as a
// browser file is.
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { build } from 'rolldown';
import { recording } from '../../sondrel/bench/bench_recording.mjs';

const dir = process.env.KINETRIX_WASM_DIR ?? 'build/wasm';
const { default: create } = await import(pathToFileURL(path.resolve(dir, 'sondrel', 'sondrel.mjs')).href);

// The loop is TypeScript; bundle it for Node first.
const tmp = mkdtempSync(path.join(os.tmpdir(), 'worker-bench-'));
const loopFile = path.join(tmp, 'workerLoop.mjs');
try {
  await build({
    input: path.resolve(import.meta.dirname, 'engine/workerLoop.ts'),
    output: { file: loopFile, format: 'esm' },
    logLevel: 'silent',
  });
} catch (error) {
  rmSync(tmp, { recursive: true, force: true });
  throw error;
}
const { createWorkerLoop } = await import(pathToFileURL(loopFile).href);
rmSync(tmp, { recursive: true, force: true });


/** A browser-like file: its stream hands out 64 KiB chunks. */
function file(bytes) {
  const chunk = 64 * 1024;
  return {
    size: bytes.byteLength,
    stream() {
      let pos = 0;
      return new ReadableStream(
        {
          pull(controller) {
            if (pos >= bytes.byteLength) return controller.close();
            controller.enqueue(bytes.subarray(pos, pos + chunk));
            pos += chunk;
          },
        },
        { highWaterMark: 1 },
      );
    },
  };
}

const rate = 2000;
const bytes = recording(10 * 60 * rate, rate);
const engine = await create();
const maps = JSON.stringify({ sensor: { kind: 'scalar', leverage: 2.9 }, shock: { kind: 'scalar', leverage: 2.9 } });
const hasSeries = typeof engine.daq_series === 'function';

const runs = [];
for (let run = 0; run < 5; run++) {
  const marks = {};
  let t0 = 0;
  const loop = createWorkerLoop({
    loadEngine: async () => engine,
    post: (message) => {
      const at = performance.now() - t0;
      if (message.type === 'decoded') marks.decoded = at;
      else if (message.type === 'decodeFailed' || message.type === 'error') throw new Error(message.message);
      else if (message.type === 'process') marks.processed = at;
      else if (message.type === 'series') marks.series = at;
    },
  });
  t0 = performance.now();
  await loop.receive({ type: 'keep', decodes: [{ decodeId: run + 1, file: file(bytes) }], adcBits: 12, fallbackRateHz: rate });
  await loop.receive({ type: 'process', id: 1, decodeId: run + 1, settingsJson: '{}', travelMapJson: maps });
  if (hasSeries) {
    await loop.receive({ type: 'series', id: 2, decodeId: run + 1, key: 'rear_filtered', t0: 0, t1: 600, maxPoints: 2000, axis: 'time' });
  }
  await loop.receive({ type: 'keep', decodes: [], adcBits: 12, fallbackRateHz: rate });
  runs.push(marks);
}

const median = (key) => {
  const v = runs.map((r) => r[key]).sort((a, b) => a - b);
  return v[Math.floor(v.length / 2)];
};
const best = (key) => Math.min(...runs.map((r) => r[key]));
const s = (ms) => `${(ms / 1000).toFixed(3)} s`;
console.log(`sondrel worker (WebAssembly): ${(bytes.length / 1e6).toFixed(1)} MB, 10 min at 2 kHz`);
console.log(`  to "decoded":          ${s(best('decoded'))} (median ${s(median('decoded'))})`);
console.log(`  to "process" reply:    ${s(best('processed'))} (median ${s(median('processed'))})`);
if (hasSeries) console.log(`  to first series reply: ${s(best('series'))} (median ${s(median('series'))})`);
else console.log('  to first series reply: the engine does not export series yet');
