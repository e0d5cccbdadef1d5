// Cost of the page's half of the assistant's measuring and view tools on the
// six-bar bench bike, through the tool handlers as the relay reaches them:
// evaluate_chip_batch with 16 candidates of 4 and of 24 chip operations
// (each previewed on the bike and put back), view_bike_results (a copy
// derived, solved and swept at 0.5 mm) and view_drivetrain_poses (the copy
// solved, then one pose per sweep state, up to 601). Runs the page's own
// modules against the solver's WebAssembly build.
//
//   KINETRIX_WASM_DIR=build/wasm node web/assistant/agent-tools.bench.mjs
import { readFileSync } from 'node:fs';
import { pageModuleLoader, root, timeBest } from '../bench_support.mjs';

const { load, close } = await pageModuleLoader();
const { readStoredBike } = await load('/web/bike/stored/index.ts');
const solver = await load('/web/bike/solver/index.ts');
const { createBikeData } = await load('/web/bike/store/bikeData.ts');
const { createAgentContext, createHandlers } = await load('/web/assistant/index.ts');

solver.setSolverLogger({ emit() {} });
await solver.initEngine();

const doc = JSON.parse(readFileSync(`${root}pivrax/tests/fixtures/bikes/six-bar-bench.json`, 'utf8'));
const data = createBikeData({
  storage: { read: () => null, write: () => ({ ok: true }), remove() {} },
  logger: { emit() {}, toast() {} },
  pageEvents: false,
});
const bike = data.putBike(readStoredBike(structuredClone(doc)));
// Chip operations edit the selected chip, so the bench works on a second one.
data.agent.edit(bike, [{ op: 'addChip' }]);
const handlers = createHandlers(createAgentContext({ bridge: () => data.agent, sessionName: () => 'Bench' }));

const { chips } = data.agent.read(bike, { sections: ['chips'], allSizes: false });
const offsets = chips.offsetPoints;
if (offsets.length === 0) throw new Error('The bench bike has no chip offset points');

/** A candidate of n chip operations: offset points moved a little, and the chip's stroke. */
function candidate(n, c) {
  return Array.from({ length: n }, (_, k) => {
    if (k % 4 === 3) return { op: 'setChipParameter', field: 'shockStroke', value: 55 + ((c + k) % 5) };
    const { point, table } = offsets[k % offsets.length];
    return { op: 'setChipPoint', table, point, axis: k % 2 ? 'y' : 'x', value: ((c + k) % 9) * 0.5 - 2 };
  });
}
const batch = (n) => Array.from({ length: 16 }, (_, c) => candidate(n, c));

/** Runs a handler to its end; every handler's work is synchronous, so the promise is settled when it returns. */
function run(tool, args) {
  let failure;
  handlers.get(tool)(args).catch((err) => (failure = err));
  return () => {
    if (failure) throw failure;
  };
}
async function check(tool, args) {
  const result = await handlers.get(tool)(args);
  return result;
}

const small = batch(4);
const large = batch(24);
const answer = await check('evaluate_chip_batch', { bike, candidates: small, geometry: ['reach', 'hta'] });
const results = await check('view_bike_results', { bike, chip: 1 });
const poses = await check('view_drivetrain_poses', { bike, chip: 1, gear: 6 });
console.log(
  `six-bar-bench.json: ${answer.candidates.length} chip candidates, sweep of ${results.sweep.length} numbers, ${poses.poses.length} poses (budgets: chip batch 1000 ms, results 100 ms, 601 poses 300 ms)`,
);
timeBest('  evaluate_chip_batch, 16 x 4 chip operations', 3, 3, () =>
  run('evaluate_chip_batch', { bike, candidates: small, geometry: ['reach', 'hta'] })(),
);
timeBest('  evaluate_chip_batch, 16 x 24 chip operations', 2, 3, () =>
  run('evaluate_chip_batch', { bike, candidates: large, geometry: ['reach', 'hta'] })(),
);
timeBest('  view_bike_results (derive, solve, 0.5 mm sweep)', 5, 3, () => run('view_bike_results', { bike, chip: 1 })());
timeBest(`  view_drivetrain_poses (${poses.poses.length} poses)`, 3, 3, () =>
  run('view_drivetrain_poses', { bike, chip: 1, gear: 6 })(),
);
// The bench bike's stroke gives fewer states than the 601 a 300 mm sweep can
// have; the poses alone, scaled to 601, show the cost at the limit.
{
  const rounds = 3;
  let best = Infinity;
  for (let r = 0; r < rounds; r++) {
    const t0 = performance.now();
    run('view_drivetrain_poses', { bike, chip: 1, gear: 6 })();
    const withPoses = performance.now() - t0;
    const t1 = performance.now();
    run('view_bike_results', { bike, chip: 1 })();
    best = Math.min(best, ((withPoses - (performance.now() - t1)) / poses.poses.length) * 601);
  }
  console.log(`${'  601 drivetrain poses (poses only, scaled)'.padEnd(52)} ${best.toFixed(3)} ms`);
}
await close();
