// The page's side of one solver call: the text in, the answer out, through
// the WebAssembly module, on the four-bar fixture and a six-bar bike. Prints
// microseconds per call.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { pathToFileURL } from 'node:url';

const dir = process.env.KINETRIX_WASM_DIR ?? 'build/wasm';
const { default: create } = await import(pathToFileURL(resolve(dir, 'pivrax/pivrax.mjs')).href);
const pivrax = await create();
const bike = readFileSync('pivrax/tests/fixtures/bikes/four-bar.json', 'utf8');
const points = JSON.stringify(JSON.parse(bike).points);

function time(label, reps, call) {
  for (let i = 0; i < 50; i++) call();
  const t0 = performance.now();
  for (let i = 0; i < reps; i++) call();
  const us = ((performance.now() - t0) / reps) * 1000;
  console.log(`${label.padEnd(34)} ${us.toFixed(2).padStart(9)} us`);
}

console.log(`bike text ${bike.length} characters`);
time('solve_bike', 2000, () => pivrax.solve_bike(bike));
time('solve_bike + JSON.parse', 2000, () => JSON.parse(pivrax.solve_bike(bike)));
time('solve_chip', 2000, () => pivrax.solve_chip(bike));
time('solve_sweep (0.5 mm)', 2000, () => pivrax.solve_sweep(bike, 0.5));
time('drivetrain_pose', 2000, () => pivrax.drivetrain_pose(bike, points, points, 1, 118, 0));

// The complete solve of a six-bar bike with a 12-cog cassette at 0.5 mm: flip
// chip, stroke solve, drivetrain report with its derailleur poses, answer text.
const sixBar = readFileSync('pivrax/tests/fixtures/bikes/six-bar.json', 'utf8');
console.log(`six-bar bike: answer ${pivrax.solve_bike(sixBar).length} characters`);
time('solve_bike (six bar, 12 cogs)', 300, () => pivrax.solve_bike(sixBar));
time('solve_bike + JSON.parse (six bar)', 300, () => JSON.parse(pivrax.solve_bike(sixBar)));
