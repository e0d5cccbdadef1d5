// Cost of the outline set of the six-bar bench bike: a full set built from
// nothing (a canvas's first drawing), and the rebuild after one move of a
// link point, which rebuilds only the outlines whose inputs changed. The
// sweeps are solved beforehand; only the outlines are timed.
//
//   node web/bike/outlines/outlines.bench.mjs
import { readFileSync } from 'node:fs';
import { pageModuleLoader, root } from '@/bench_support.mjs';

const { load, close } = await pageModuleLoader();
const { readStoredBike } = await load('/web/bike/stored/index.ts');
const solver = await load('/web/bike/solver/index.ts');
const outlines = await load('/web/bike/outlines/index.ts');

solver.setSolverLogger({ emit() {} });
await solver.initEngine();

const doc = JSON.parse(readFileSync(`${root}pivrax/tests/fixtures/bikes/six-bar-bench.json`, 'utf8'));
const bench = () => readStoredBike(structuredClone(doc));
const settings = outlines.DEFAULT_OUTLINE_PLOT_SETTINGS;
const input = (bike) => ({
  bikeKey: 'bench',
  bike,
  settings,
  sweep: solver.solverFacade.travelSweep(bike, 0.5),
  state: 0,
  frontTravel: 0.2,
});

/** The bench bike with one point moved, both ways, its sweep solved. */
function movedInputs(point, dx) {
  return [1, -1].map((side) => {
    const bike = bench();
    bike.points[point] = [bike.points[point][0] + side * dx, bike.points[point][1]];
    return input(bike);
  });
}

/** Median time of one call over batches of `runs` calls, after a warm-up. */
function time(label, runs, fn) {
  for (let i = 0; i < 10; i++) fn(i);
  const batches = [];
  for (let b = 0; b < 9; b++) {
    const t0 = performance.now();
    for (let i = 0; i < runs; i++) fn(i);
    batches.push((performance.now() - t0) / runs);
  }
  batches.sort((x, y) => x - y);
  console.log(`${label.padEnd(60)} ${batches[4].toFixed(3)} ms (fastest batch ${batches[0].toFixed(3)} ms)`);
}

const still = input(bench());
const links = outlines.createOutlineBuilder()(still).linkOutlines.size;
console.log(`six-bar bench bike: ${links} link outlines, ${still.sweep.points.length} sweep states`);

time('full outline set (goal < 20 ms)', 10, () => outlines.createOutlineBuilder()(still));

// Point 9 joins links 4 and 5; point 5 joins the two long links 1 and 2.
for (const [point, name] of [
  [9, 'point 9, links 4 and 5'],
  [5, 'point 5, links 1 and 2'],
]) {
  const moves = movedInputs(point, 1);
  const build = outlines.createOutlineBuilder();
  build(moves[1]);
  time(`rebuild after one move of ${name} (goal < 6 ms)`, 10, (i) => build(moves[i % 2]));
}

const shown = outlines.createOutlineBuilder();
let state = 0;
time('another travel state (links re-placed, shock rebuilt)', 50, () => {
  state = (state + 7) % still.sweep.points.length;
  shown({ ...still, state });
});
await close();
