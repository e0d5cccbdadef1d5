// One resolution of a bike as the leverage source, on the six-bar bench bike:
// the cached load, the solve of the chosen chip (the solver's WebAssembly
// build, on the main thread as in the page) and the sensor and shock tables.
// Goal: under 50 ms, so the data-logger page never stalls on a bike. The
// engine's own solve_bike is timed natively and in WebAssembly by the
// solver's portable benchmark (pivrax solve_bike).
//
//   KINETRIX_WASM_DIR=build/wasm node web/logger/travel/travel.bench.mjs
import { readFileSync } from 'node:fs';
import { pageModuleLoader, root, timeBest } from '../../bench_support.mjs';

const { load, close } = await pageModuleLoader();
const { readStoredBike } = await load('/web/bike/stored/index.ts');
const solver = await load('/web/bike/solver/index.ts');
const { createTravelMapSource } = await load('/web/logger/travel/travelMapSource.ts');
const { solvedBikeState, pageSolver } = await load('/web/logger/travel/solve.ts');
const { reactive } = await import('vue');

solver.setSolverLogger({ emit() {} });
await solver.initEngine();

const bike = { ...readStoredBike(JSON.parse(readFileSync(`${root}pivrax/tests/fixtures/bikes/six-bar-bench.json`, 'utf8'))), id: 'bench', database: 1 };
const listing = { ...bike, dateUpdated: new Date(Date.UTC(2025, 0, 1)) };
const user = reactive({
  signedIn: true,
  settings: {
    shockTravel: 55,
    leverageSource: {
      kind: 'bike',
      database: 1,
      bikeId: 'bench',
      bike: { brand: bike.brand, modelYear: String(bike.modelYear), modelName: bike.modelName, version: bike.version },
      chipIndex: 0,
      chipName: bike.solverInfo.chipConfigs[0].name,
    },
  },
});
const source = createTravelMapSource({
  settings: () => user.settings,
  updateDaqSettings: async () => true,
  isSignedIn: () => user.signedIn,
  bikeList: (library) => (library === 1 ? [listing] : []),
  loadBike: async () => ({ error: false, status: 'success', message: '', data: bike }),
});

/** Starts a resolution (signing out and in again) and waits for its ready state: ms. */
async function resolveOnce() {
  user.signedIn = false;
  const start = performance.now();
  user.signedIn = true;
  while (source.travelMap.value.status === 'pending') await new Promise((next) => setImmediate(next));
  if (source.travelMap.value.status !== 'ready') throw new Error(JSON.stringify(source.travelMap.value));
  return performance.now() - start;
}

const first = await resolveOnce();
const state = source.travelMap.value;
console.log(
  `six-bar-bench.json: ${state.curves.shock.sensor.length} shock points, sensor ${JSON.stringify(state.map.sensor) === JSON.stringify(state.map.shock) ? 'on the shock' : 'on the linkage'}; first resolution (with the load) ${first.toFixed(3)} ms`,
);
const times = [];
for (let i = 0; i < 30; i++) times.push(await resolveOnce());
times.sort((a, b) => a - b);
const label = (text) => text.padEnd(52);
console.log(`${label('  bike resolution, cached load (median of 30)')} ${times[15].toFixed(3)} ms   goal < 50 ms`);
console.log(`${label('  bike resolution, cached load (fastest)')} ${times[0].toFixed(3)} ms`);
timeBest('  solve and curves alone (solvedBikeState)', 20, 5, () => solvedBikeState(bike, 0, pageSolver));
await close();
