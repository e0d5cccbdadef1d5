// Cost of the outline kit's heaviest calls: the rounded union of a
// six-pivot link plate, and one complete link shape with lobes, truss
// members and their openings, from pivots to path data. A dragged point
// rebuilds its links within a frame when a link shape takes under 1 ms.
//
//   node web/bike/shapes/outline.bench.mjs
import { pageModuleLoader } from '@/bench_support.mjs';

const { load, close } = await pageModuleLoader();
const kit = await load('/web/bike/shapes/index.ts');

/** A long six-pivot stay: axle, main pivot, two truss pivots, a bottom bracket and a brake mount. */
const pivots = kit.dedupePivots([
  { point: [0, 0], diameter: 20 },
  { point: [420, 0], diameter: 24 },
  { point: [200, 140], diameter: 20 },
  { point: [300, 90], diameter: 20 },
  { point: [120, -20], diameter: 35, surround: 6 },
  { point: [380, 40], diameter: 20 },
]);
const [axle, main] = [pivots.find((p) => p.point[0] === 0), pivots.find((p) => p.point[0] === 420)];
const bb = pivots.find((p) => p.diameter === 35);
const axis = {
  a: axle.point,
  b: main.point,
  halfWidth: Math.min(kit.bossRadius(axle), kit.bossRadius(main)),
  radiusA: kit.bossRadius(axle),
  radiusB: kit.bossRadius(main),
};

/** The link as its outline generator builds it: each pivot's lobe made once. */
function linkShape() {
  const w = axis.halfWidth;
  const truss = pivots.filter((p) => kit.qualifiesForTruss(p, axis.a, axis.b, w));
  const groups = kit.trussGroups({ pivots, a: axis.a, b: axis.b, halfWidth: w, radiusA: axis.radiusA, radiusB: axis.radiusB, bend: true });
  const members = groups.flat();
  const lobes = new Map(pivots.map((p) => [p, kit.lobe(p, axis)]));
  const inner = pivots.filter((p) => p !== axle && p !== main && p !== bb).map((p) => lobes.get(p));
  const openings = members
    .map((m) => kit.trussOpening(m, { inset: w, lobes: inner, pivots: pivots.filter((p) => p !== bb).map((p) => p.point) }))
    .filter((s) => s.length > 0);
  const plate = kit.roundedUnion([
    kit.memberBody(axis),
    ...pivots.filter((p) => !truss.includes(p)).map((p) => lobes.get(p)),
    ...members.map(kit.trussWeb),
  ]);
  return kit.shapePath(kit.difference(plate, kit.union(...kit.bbShellOpenings(openings, bb))));
}

const platePieces = [kit.memberBody(axis), ...pivots.map((p) => kit.lobe(p, axis))];

/** Median time of one call over batches of `runs` calls, after a warm-up. */
function time(label, runs, fn) {
  for (let i = 0; i < 200; i++) fn();
  const batches = [];
  for (let b = 0; b < 9; b++) {
    const t0 = performance.now();
    for (let i = 0; i < runs; i++) fn();
    batches.push((performance.now() - t0) / runs);
  }
  batches.sort((x, y) => x - y);
  console.log(`${label.padEnd(52)} ${batches[4].toFixed(3)} ms (fastest batch ${batches[0].toFixed(3)} ms)`);
}

time('roundedUnion, six-pivot link plate (r 4)', 50, () => kit.roundedUnion(platePieces));
time('complete link shape (lobes, trusses, openings)', 50, linkShape);
await close();
