// Cost of an assistant's edits through the open-bike store's bridge on the
// six-bar bench bike: 10- and 50-operation edits (one history record, the
// geometry steps after each operation and one solve at the end), a
// 10-operation preview (applied, measured and put back, with the results
// kept), and for comparison a 10-operation edit that solves after every
// operation as the setters do for a user. Runs the page's own modules
// against the solver's WebAssembly build.
//
//   KINETRIX_WASM_DIR=build/wasm node web/bike/store/agent-edit.bench.mjs
import { readFileSync } from 'node:fs';
import { pageModuleLoader, root, timeEach } from '../../bench_support.mjs';

const { load, close } = await pageModuleLoader();
const { readStoredBike } = await load('/web/bike/stored/index.ts');
const solver = await load('/web/bike/solver/index.ts');
const { createBikeData } = await load('/web/bike/store/bikeData.ts');

solver.setSolverLogger({ emit() {} });
await solver.initEngine();

const doc = JSON.parse(readFileSync(`${root}pivrax/tests/fixtures/bikes/six-bar-bench.json`, 'utf8'));

function openBench(agentSolveEveryOperation) {
  const data = createBikeData({
    storage: { read: () => null, write: () => ({ ok: true }), remove() {} },
    logger: { emit() {}, toast() {} },
    pageEvents: false,
    agentSolveEveryOperation,
  });
  const handle = data.putBike(readStoredBike(structuredClone(doc)));
  return { agent: data.agent, handle, open: data.selectedBike };
}

/** n operations of the kinds an assistant sends most: points, geometry rows, linkage and drivetrain settings. */
function operations(n, run) {
  return Array.from({ length: n }, (_, k) => {
    const step = ((run + k) % 7) * 0.25;
    switch (k % 5) {
      case 0:
        return { op: 'setPoint', point: 5, axis: 'x', value: -400 + step };
      case 1:
        return { op: 'setGeo', field: 'reach', size: 0, value: 450 + step };
      case 2:
        return { op: 'setPoints', points: [{ point: 9, x: -100 + step, y: 230 }, { point: 10, x: 20, y: 220 - step }] };
      case 3:
        return { op: 'setSolverInfo', field: 'shockStroke', value: 58 + step };
      default:
        return { op: 'setDrivetrain', field: 'chainringSize', value: 32 + (k % 3) };
    }
  });
}

const held = openBench(false);
console.log(
  `six-bar-bench.json: ${held.open.result.kinematicData?.d_shock.length ?? 0} solved samples, solve failed: ${held.open.solveFailed}`,
);
timeEach('  10-operation edit (one record, one solve)', 30, (i) => held.agent.edit(held.handle, operations(10, i)));
timeEach('  50-operation edit (one record, one solve)', 10, (i) => held.agent.edit(held.handle, operations(50, i)));
timeEach('  10-operation preview (results kept, no solve)', 30, (i) => held.agent.preview(held.handle, operations(10, i)));
const every = openBench(true);
timeEach('  10-operation edit, solving every operation', 5, (i) => every.agent.edit(every.handle, operations(10, i)));
console.log(`history records: ${held.open.mutator.records.length}`);
await close();
