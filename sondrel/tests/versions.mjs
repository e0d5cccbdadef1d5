// Prints {"module":N,"worker":N}: the engine version the WebAssembly module
// reports, and the one the page's engine worker script, bundled with that
// module and run in a worker thread, answers to a version request.
// sondrel/tests/version_test.cpp compares both with the native library and the
// command-line tool.
//
//   node sondrel/tests/versions.mjs WASM_DIR
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { Worker } from 'node:worker_threads';
import { build } from 'rolldown';

const wasmDir = process.argv[2];
if (!wasmDir) throw new Error('usage: versions.mjs WASM_DIR');
const moduleFile = join(wasmDir, 'sondrel', 'sondrel.mjs');
const workerSource = new URL('../../web/logger/engine/sondrel.worker.ts', import.meta.url).pathname;

const { default: createSondrel } = await import(pathToFileURL(moduleFile).href);
const engine = await createSondrel();

const tmp = mkdtempSync(join(tmpdir(), 'sondrel-versions-'));
try {
  const script = join(tmp, 'sondrel.worker.mjs');
  await build({
    input: workerSource,
    output: { file: script, format: 'esm' },
    plugins: [{ name: 'engine-module', resolveId: (id) => (id === '@engines/sondrel' ? moduleFile : null) }],
    logLevel: 'silent',
  });
  // A worker global, as a browser gives the worker script.
  const boot = join(tmp, 'boot.mjs');
  writeFileSync(boot, `
import { parentPort, workerData } from 'node:worker_threads';
class WorkerGlobalScope extends EventTarget {
  postMessage(message, transfer) { parentPort.postMessage(message, transfer); }
}
globalThis.WorkerGlobalScope = WorkerGlobalScope;
globalThis.self = new WorkerGlobalScope();
await import(workerData.script);
parentPort.on('message', (data) => self.dispatchEvent(new MessageEvent('message', { data })));
`);
  const worker = new Worker(boot, { workerData: { script: pathToFileURL(script).href } });
  const reply = await new Promise((resolve, reject) => {
    worker.on('message', (m) => {
      if (m.id === 1) resolve(m);
    });
    worker.once('error', reject);
    setTimeout(() => reject(new Error('the worker did not answer within 30 s')), 30_000).unref();
    worker.postMessage({ type: 'version', id: 1 });
  });
  await worker.terminate();
  if (reply.type !== 'version') throw new Error(`the worker answered ${JSON.stringify(reply)}`);
  console.log(JSON.stringify({ module: engine.engine_version(), worker: reply.version }));
} finally {
  rmSync(tmp, { recursive: true, force: true });
}
