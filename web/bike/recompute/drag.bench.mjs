// Cost of one point move of a drag on the page's main thread: the four
// geometry steps alone (a move whose solve is locked), the same with the solve
// and the spring model (a move that solves), and the spring model alone.
// Runs the page's own modules against the solver's WebAssembly build.
//
//   KINETRIX_WASM_DIR=build/wasm node web/bike/recompute/drag.bench.mjs
import { readFileSync } from 'node:fs';
import { pageModuleLoader, root, timeEach } from '../../bench_support.mjs';

const { load, close } = await pageModuleLoader();
const { Mutator } = await load('/web/bike/history/index.ts');
const { readStoredBike } = await load('/web/bike/stored/index.ts');
const solver = await load('/web/bike/solver/index.ts');
const recompute = await load('/web/bike/recompute/index.ts');
const spring = await load('/web/bike/spring/index.ts');

solver.setSolverLogger({ emit() {} });
await solver.initEngine();

const quiet = { error() {}, debug() {} };
const steps = recompute.createRecomputeSteps({ facade: solver.solverFacade, reporter: quiet });
const solve = recompute.createBikeSolve({ toast() {} });

function openBike(file) {
  const bike = readStoredBike(JSON.parse(readFileSync(`${root}pivrax/tests/fixtures/bikes/${file}`, 'utf8')));
  const holder = { solveFailed: false, invalidParams: [], failedFallbacks: [], failedSprocketClearance: [] };
  let result = {
    ...spring.defaultBikeResult(),
    springSettings: { ...spring.defaultSpringSettings(), springType: spring.SpringType.SIMPLE_COIL },
  };
  const mutator = new Mutator(bike, { log() {} });
  // The store's gesture lock: the next solve is skipped.
  let locked = false;
  recompute.registerRecomputeSteps(mutator, steps, (b) => {
    if (locked) {
      locked = false;
      return;
    }
    recompute.runSolveStep({
      bike: b,
      solve,
      holder,
      updateResult: (data) => (result = spring.withResultValue(b, result, 'kinematicData', data, 'ground')),
    });
  });
  return { bike, mutator, result: () => result, holder, lock: () => (locked = true) };
}


for (const file of ['four-bar.json', 'six-bar-bench.json']) {
  const { bike, mutator, result, holder, lock } = openBike(file);
  const kin = result().kinematicData;
  console.log(`${file}: ${kin ? kin.d_shock.length : 0} solved samples, solve failed: ${holder.solveFailed}`);
  const start = [...bike.points[5]];
  const move = (i) => mutator.mutateUnrecorded(['points', 5], [start[0] + (i % 10) * 0.1, start[1]]);
  const time = (label, runs, fn) => timeEach(label, runs, fn, 44);
  time('  move, solve locked (steps 1-4)', 200, (i) => {
    lock();
    move(i);
  });
  time('  move that solves (steps 1-5, spring model)', 200, move);
  const r = result();
  time('  spring model alone', 200, () =>
    spring.applySpringModel({ bike, bikeResult: r, leverage: spring.basisLeverage(r.kinematicData, 'ground') }),
  );
}
await close();
