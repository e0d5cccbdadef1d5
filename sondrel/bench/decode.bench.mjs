// Decode throughput through the exported WebAssembly interface: a 10-minute
// 2 kHz v5 recording with two IMUs and GPS, pushed in 64 KiB chunks the way
// the engine worker streams a file.
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { recording } from './bench_recording.mjs';

const dir = process.env.KINETRIX_WASM_DIR ?? 'build/wasm';
const { default: create } = await import(pathToFileURL(path.resolve(dir, 'sondrel', 'sondrel.mjs')).href);
const engine = await create();


const rate = 2000;
const bytes = recording(10 * 60 * rate, rate);
const chunk = 64 * 1024;
const times = [];
let report;
for (let run = 0; run < 5; run++) {
  const t0 = performance.now();
  const h = engine.daq_new(12, rate);
  for (let pos = 0; pos < bytes.length; pos += chunk) engine.daq_push(h, bytes.subarray(pos, pos + chunk));
  report = JSON.parse(engine.daq_finish(h));
  engine.daq_free(h);
  times.push((performance.now() - t0) / 1000);
}
if (report.error) throw new Error(report.error);
times.sort((a, b) => a - b);
const mb = bytes.length / 1e6;
console.log(
  `sondrel decode via module: ${mb.toFixed(1)} MB, ${report.rows} rows: ` +
    `${(mb / times[0]).toFixed(1)} MB/s (median ${(mb / times[2]).toFixed(1)}), ` +
    `${(report.rows / times[0] / 1e6).toFixed(2)} M rows/s`,
);
