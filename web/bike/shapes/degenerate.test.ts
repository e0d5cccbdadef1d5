import { describe, expect, it } from 'vitest';
import { SHOCK_OUTLINES } from '@/bike/catalogues';
import type { TravelSweep } from '@/bike/solver';
import {
  band,
  bbShellOpenings,
  difference,
  disc,
  fallbackShockEnd,
  fillet,
  hullOfCircles,
  lobe,
  memberBody,
  offset,
  pivotHull,
  roundedUnion,
  sensorBars,
  shapePath,
  shockBody,
  shockYoke,
  sliderGeometry,
  sliderTube,
  springCoil,
  taperedPath,
  thickLine,
  trussGroups,
  trussOpening,
  trussWeb,
  tubeChain,
  union,
  type MemberAxis,
  type Vec,
} from './';

const NaN2: Vec = [Number.NaN, 0];
const INF: Vec = [0, Number.POSITIVE_INFINITY];
const axis: MemberAxis = { a: [0, 0], b: [200, 0], halfWidth: 10, radiusA: 15, radiusB: 15 };
const square: Vec[] = [
  [0, 0],
  [10, 0],
  [10, 10],
  [0, 10],
];
const sweep: TravelSweep = {
  shockLengths: [200],
  points: [[]],
  transforms: [[]],
  instantCenters: [[0, 0]],
  shockStroke: 50,
  shockDir: 1,
  error: false,
  termination: 'full',
};
/** A static pose with points 5, 6 and 7 set. */
function pose(p5: Vec, p6: Vec, p7: Vec): Vec[] {
  const points: Vec[] = Array.from({ length: 20 }, () => [0, 0]);
  points[5] = p5;
  points[6] = p6;
  points[7] = p7;
  return points;
}
const outline = SHOCK_OUTLINES.find((o) => o.spring)!;
const rail = sliderGeometry(2, pose([0, 0], [100, 0], [0, 0.5]), sweep);

describe('degenerate input', () => {
  const cases: [string, () => unknown][] = [
    ['a disc about a non-finite centre', () => disc(NaN2, 10)],
    ['a disc of no radius', () => disc([0, 0], 0)],
    ['an offset by a non-finite distance', () => offset([square], Number.NaN)],
    ['an offset of a polygon with a non-finite point', () => offset([[...square, NaN2]], 2, 'round')],
    ['a union of non-finite polygons', () => union([[NaN2, [1, 0], [1, 1]]], [[INF, [1, 0], [1, 1]]])],
    ['a difference from nothing', () => difference([], [square])],
    ['a rounded union of a sliver', () => roundedUnion([[[[0, 0], [10, 0], [10, 0.001]]]])],
    ['a thick line through a non-finite point', () => thickLine([[0, 0], NaN2], 2)],
    ['a band of coincident ends', () => band([5, 5], [5, 5], 3)],
    ['a band of no width', () => band([0, 0], [5, 5], 0)],
    ['a hull of a circle with a non-finite radius', () => hullOfCircles([{ center: [0, 0], radius: Number.NaN }, { center: [9, 0], radius: 2 }])],
    ['a tube chain with a non-finite circle', () => tubeChain([{ center: [0, 0], radius: 2 }, { center: INF, radius: 2 }])],
    ['a tapered path through a non-finite point', () => taperedPath([[0, 0], NaN2], 2, 4)],
    ['a pivot hull with a non-finite pivot', () => pivotHull([{ point: NaN2, diameter: 20 }, { point: [50, 0], diameter: 20 }])],
    ['a fillet of a non-finite polyline', () => fillet([[0, 0], NaN2, [5, 5]], 4, false)],
    ['a member on coincident axis ends', () => memberBody({ ...axis, b: [0, 0] })],
    ['a lobe on coincident axis ends', () => lobe({ point: [0, 50], diameter: 20 }, { ...axis, b: [0, 0] })],
    ['a lobe of a non-finite pivot', () => lobe({ point: NaN2, diameter: 20 }, axis)],
    ['a lobe of a non-finite diameter', () => lobe({ point: [50, 50], diameter: Number.NaN }, axis)],
    ['truss groups on coincident axis ends', () => trussGroups({ pivots: [{ point: [0, 90], diameter: 20 }], a: [0, 0], b: [0, 0], halfWidth: 10, bend: true })],
    ['a web of two corners', () => trussWeb([{ center: [0, 0], radius: 5, boss: 5, eye: 0 }, { center: [9, 0], radius: 5, boss: 5, eye: 0 }])],
    ['an opening with a non-finite inset', () => trussOpening([{ center: [0, 0], radius: 5, boss: 5, eye: 0 }, { center: [90, 0], radius: 5, boss: 5, eye: 0 }, { center: [0, 90], radius: 5, boss: 5, eye: 0 }], { inset: Number.NaN })],
    ['shell openings round a non-finite bottom bracket', () => bbShellOpenings([], { point: NaN2, diameter: 35 })],
    ['a yoke of coincident shock ends', () => shockYoke([0, 0], [0, 0], 30)],
    ['a yoke of a non-finite length', () => shockYoke([0, 0], [0, 200], Number.NaN)],
    ['a slider whose points 6 and 7 are under 1 mm apart', () => sliderGeometry(1, pose([0, 0], [50, 0], [50.5, 0.5]), sweep)],
    ['a slider with a non-finite point 5', () => sliderGeometry(2, pose(NaN2, [50, 0], [0, 0]), sweep)],
    ['a slider of another code', () => sliderGeometry(3, pose([0, 0], [50, 0], [0, 0]), sweep)],
    ['a slider tube under 1 mm long', () => sliderTube(rail!, { end: rail!.tubeSpan[0] + 0.9 })],
    ['a shock body of a non-finite size', () => shockBody(outline, Number.NaN, 50)],
    ['a coil of a non-finite eye distance', () => springCoil(outline, 230, Number.POSITIVE_INFINITY)],
    ['a fallback end of a non-finite extension', () => fallbackShockEnd(Number.NaN)],
    ['sensor bars on coincident points', () => sensorBars([1, 1], [1, 1], 100, 50)],
    ['path data of a non-finite polygon', () => shapePath([[[0, 0], INF, [1, 1]]])],
  ];

  it.each(cases)('gives no shape for %s', (_name, run) => {
    let result: unknown;
    expect(() => (result = run())).not.toThrow();
    expect(result === null || result === '' || (Array.isArray(result) && result.length === 0)).toBe(true);
  });
});
