// The canvas's sweep request through the WebAssembly module: solve_sweep at
// 0.5 mm on the six-bar bench bike, the float buffer copied out of the
// engine's memory. Prints milliseconds per call (best and median of the runs).
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { pathToFileURL } from 'node:url';

const dir = process.env.KINETRIX_WASM_DIR ?? 'build/wasm';
const { default: create } = await import(pathToFileURL(resolve(dir, 'pivrax/pivrax.mjs')).href);
const pivrax = await create();
const bike = readFileSync('pivrax/tests/fixtures/bikes/six-bar-bench.json', 'utf8');

const first = pivrax.solve_sweep(bike, 0.5);
console.log(`six-bar bench bike: ${first[2]} states, ${first[4]} links, ${first.length} floats, error ${first[1]}`);

const runs = [];
for (let i = 0; i < 20; i++) pivrax.solve_sweep(bike, 0.5);
for (let run = 0; run < 7; run++) {
  const reps = 50;
  const t0 = performance.now();
  for (let i = 0; i < reps; i++) new Float32Array(pivrax.solve_sweep(bike, 0.5));
  runs.push((performance.now() - t0) / reps);
}
runs.sort((a, b) => a - b);
console.log(`${'solve_sweep 0.5 mm'.padEnd(28)} ${runs[0].toFixed(3)} ms/call (median ${runs[3].toFixed(3)})`);
