// Cost of a point drag through the open-bike store on the six-bar bench bike:
// a gesture move that solves (history-free write, the four geometry steps,
// the solve and the spring model), a move whose solve is locked, a drag as the
// canvas runs it (one solve per 50 ms of 60 Hz moves), and a point setter
// (history record, steps and solve). Runs the page's own modules against the
// solver's WebAssembly build. Each figure is the mean of the fastest of five
// rounds.
//
// Where a move that solves spends its time (about 15 ms on a busy machine):
// the engine's solve_bike, half (121 states, and the drivetrain report of
// the default 12-speed derailleur with its 40 poses; the answer crosses as a
// string decoded in one TextDecoder call); JSON.parse of the 250 kB answer,
// 2.3 ms; the spring model, 3.5 ms, of which the least-squares smoothing of
// the wheel rate (Householder QR of about 1950 grid points by 20 Chebyshev
// columns) is half; the four geometry steps with their solve_chip and
// compute_geometry calls, 1.7 ms (the locked move); the bike's solver text
// 0.15 ms.
//
//   KINETRIX_WASM_DIR=build/wasm node web/bike/store/store-drag.bench.mjs
import { readFileSync } from 'node:fs';
import { pageModuleLoader, root, timeBest } from '../../bench_support.mjs';

const { load, close } = await pageModuleLoader();
const { readStoredBike } = await load('/web/bike/stored/index.ts');
const solver = await load('/web/bike/solver/index.ts');
const { createBikeData } = await load('/web/bike/store/bikeData.ts');

solver.setSolverLogger({ emit() {} });
await solver.initEngine();

const data = createBikeData({
  storage: { read: () => null, write: () => ({ ok: true }), remove() {} },
  logger: { emit() {}, toast() {} },
  pageEvents: false,
});

const doc = JSON.parse(readFileSync(`${root}pivrax/tests/fixtures/bikes/six-bar-bench.json`, 'utf8'));
data.putBike(readStoredBike(doc));
const open = data.selectedBike;
data.setSpringSetting(1, 'springType');
console.log(
  `six-bar-bench.json: ${open.result.kinematicData?.d_shock.length ?? 0} solved samples, solve failed: ${open.solveFailed}`,
);
const start = [...open.bike.points[5]];
const at = (i) => [start[0] + (i % 10) * 0.1, start[1]];


let drag = data.startPointGesture('drag');
timeBest('  gesture move that solves (steps 1-5, spring)', 40, 5, (i) => drag.move([[5, at(i)]]));
timeBest('  gesture move, solve locked (steps 1-4)', 40, 5, (i) => {
  drag.lockSolver();
  drag.move([[5, at(i)]]);
});
// 60 moves a second with the 50 ms throttle: one move in three solves.
timeBest('  gesture move at 60 Hz, one solve per 50 ms', 60, 5, (i) => {
  if (i % 3 !== 0) drag.lockSolver();
  drag.move([[5, at(i)]]);
});
drag.commit();
timeBest('  drag of 30 moves and its commit (one record)', 4, 5, () => {
  drag = data.startPointGesture('drag');
  for (let i = 0; i < 30; i++) {
    if (i % 3 !== 0) drag.lockSolver();
    drag.move([[5, at(i + 1)]]);
  }
  drag.commit();
});
timeBest('  point setter (history record, steps 1-5)', 40, 5, (i) => data.setPoint(at(i + 1)[0], 5, 0));
console.log(`history records: ${open.mutator.records.length}`);
await close();
