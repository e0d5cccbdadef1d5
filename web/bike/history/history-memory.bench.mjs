// Memory of the change history in its worst case: 18 open bikes with 5000
// records each, every record replacing the whole solverInfo after a chip edit
// (so that each record's values hold the chip list and the chip solution).
// Prints the retained heap per bike and in total, with shared record copies
// and, for comparison, with plain deep copies.
//
//   node web/bike/history/history-memory.bench.mjs
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

if (typeof globalThis.gc !== 'function') {
  const r = spawnSync(process.execPath, ['--expose-gc', fileURLToPath(import.meta.url)], { stdio: 'inherit' });
  process.exit(r.status ?? 1);
}

const { pageModuleLoader } = await import('../../bench_support.mjs');
const { load, close } = await pageModuleLoader();
const { Mutator, BIKE_RECOMPUTED_PATHS } = await load('/web/bike/history/index.ts');
const { readBike } = await load('/web/bike/schema/index.ts');

const BIKES = 18;
const RECORDS = 5000;
const SIZES = 5;

function heap() {
  globalThis.gc();
  globalThis.gc();
  return process.memoryUsage().heapUsed;
}

function makeBike(n) {
  const reach = Array.from({ length: SIZES }, (_, i) => 430 + 20 * i);
  const bike = readBike({
    brand: `Bike ${n}`,
    geometry: { reach, name: reach.map((_, i) => `S${i}`) },
    points: Array.from({ length: 20 }, (_, i) => [i * 10 - 300, i * 7]),
    solverInfo: { chipConfigs: [{}, { name: 'Low', hta: -0.5 }, { name: 'High', hta: 0.5 }] },
  });
  return bike;
}

/** Stands in for the chip step: a fresh chip solution after every change of solverInfo. */
function chipStep(bike) {
  return () => {
    const s = bike.solverInfo;
    const chip = s.chipConfigs[s.selectedChip];
    const shift = (chip?.hta ?? 0) + (chip?.reach ?? 0) / 10;
    const geometry = structuredClone(bike.geometry);
    geometry.hta = geometry.hta.map((v) => v + shift);
    geometry.reach = geometry.reach.map((v) => v + shift * 3);
    const points = bike.points.map(([x, y]) => [x + shift, y - shift]);
    s.chipSolution = {
      error: false,
      geometry,
      points,
      solvePoints: points.map(([x, y]) => [x * 0.999, y * 1.001]),
      shockStroke: s.shockStroke,
      drivetrainInfo: structuredClone(bike.drivetrainInfo),
    };
  };
}

function run(copyRecords, recomputedPaths, bikes = BIKES) {
  const before = heap();
  const histories = [];
  const t0 = performance.now();
  for (let b = 0; b < bikes; b++) {
    const bike = makeBike(b);
    const m = new Mutator(bike, { recomputedPaths });
    m.addSideEffect(['solverInfo'], chipStep(bike), 'compute-modified-geo');
    for (let r = 0; r < RECORDS; r++) {
      const next = structuredClone(bike.solverInfo);
      const chip = next.chipConfigs[1 + (r % 2)];
      chip.reach = (r % 40) - 20;
      next.selectedChip = 1 + (r % 2);
      m.mutate(['solverInfo'], next);
    }
    if (copyRecords) {
      // The same records held as plain, unshared deep copies.
      m.records = m.records.map((rec) => structuredClone(rec));
    }
    histories.push(m);
  }
  const ms = performance.now() - t0;
  const after = heap();
  const records = histories.reduce((s, m) => s + m.records.length, 0);
  return { bytes: after - before, ms, records, bikes, keep: histories };
}

const mb = (bytes) => (bytes / (1024 * 1024)).toFixed(1);
function report(label, r) {
  const perBike = r.bytes / r.bikes;
  const total = r.bikes === BIKES ? `${mb(r.bytes)} MiB total` : `${mb(perBike * BIKES)} MiB total (from ${r.bikes} bikes)`;
  console.log(
    `${label}: ${total}, ${mb(perBike)} MiB per bike, ` +
      `${(r.bytes / r.records).toFixed(0)} B per record, ${(r.ms / r.records).toFixed(3)} ms per record`,
  );
  r.keep.length = 0;
}
console.log(`history of ${BIKES} bikes x ${RECORDS} records replacing solverInfo (${SIZES} sizes, 3 chips)`);
report('  shared copies, chip solution left to its step', run(false, BIKE_RECOMPUTED_PATHS));
// The two heavier forms are measured on two bikes only, to stay within a modest heap.
report('  shared copies, chip solution kept', run(false, [], 2));
report('  plain deep copies, chip solution kept', run(true, [], 2));
await close();
