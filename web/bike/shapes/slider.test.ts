import { readFileSync } from 'node:fs';
import { beforeAll, describe, expect, it } from 'vitest';
import { readBike, type BikeDefinition } from '@/bike/schema';
import { initEngine, setSolverLogger, solverFacade, type TravelSweep } from '@/bike/solver';
import {
  applyMotion,
  band,
  intersection,
  notchPlate,
  pivotHull,
  roundedUnion,
  shapeArea,
  sliderBlock,
  sliderBushing,
  sliderGeometry,
  sliderPlacement,
  sliderTube,
  stanchionFit,
  union,
  type Pivot,
  type Shape,
  type SliderGeometry,
  type Vec,
} from './';

// The engine's slider fixture with the wheel on link 2 and the shock's end on
// link 1, so that link 2 carries points 5 and 1 only; its sweep runs the full
// 65 mm stroke for either slider kind.
const fixture = JSON.parse(readFileSync('pivrax/tests/fixtures/bikes/slider-wheel-on-link3.json', 'utf8'));
fixture.drivetrainInfo.derailleur = 'shimano-m8100-sgs';
fixture.solverInfo.wheelAttachedTo = 2;
fixture.solverInfo.shock2AttachedTo = 1;

function slider(sliderRef: 1 | 2): { bike: BikeDefinition; sweep: TravelSweep; points: Vec[] } {
  const bike = readBike({ ...fixture, solverInfo: { ...fixture.solverInfo, sliderRef } });
  const sweep = solverFacade.travelSweep(bike, 0.5);
  return { bike, sweep, points: bike.points as Vec[] };
}

const sub = (a: Vec, b: Vec): Vec => [a[0] - b[0], a[1] - b[1]];
const dot = (a: Vec, b: Vec) => a[0] * b[0] + a[1] * b[1];
const unit = (v: Vec): Vec => [v[0] / Math.hypot(...v), v[1] / Math.hypot(...v)];
const at = (g: SliderGeometry, s: number): Vec => [g.pin[0] + g.direction[0] * s, g.pin[1] + g.direction[1] * s];
/** Extent of a shape along and across the slider from its pin. */
function extent(g: SliderGeometry, shape: Shape): { along: [number, number]; across: number } {
  const pts = shape.flat();
  const along = pts.map((p) => dot(sub(p, g.pin), g.direction));
  const across = pts.map((p) => Math.abs(dot(sub(p, g.pin), [-g.direction[1], g.direction[0]])));
  return { along: [Math.min(...along), Math.max(...along)], across: Math.max(...across) };
}

beforeAll(async () => {
  setSolverLogger({ emit() {} });
  await initEngine();
});

describe('a stanchion in link 2’s slot (sliderRef 1)', () => {
  let s: ReturnType<typeof slider>;
  let g: SliderGeometry;
  let link2: Pivot[];
  beforeAll(() => {
    s = slider(1);
    g = sliderGeometry(1, s.points, s.sweep)!;
    link2 = [5, 1].map((i) => ({ point: s.points[i]!, diameter: 20 }));
  });

  it('measures the pin in the block’s frame at every state', () => {
    expect(s.sweep.points.length).toBeGreaterThan(100);
    expect(g.naturalLength).toBeCloseTo(Math.hypot(90, 10), 9);
    expect(g).toMatchObject({ railMount: s.points[6], hasBoss: true, hasMountBand: false, cap: null, blockStations: [] });
    // By hand: the slot turns with the block that point 6 marks, so along the
    // slot's present direction the pin stands at (7 − 5)·c_k from point 5.
    const design = dot(sub(s.points[7]!, s.points[5]!), g.direction);
    const expected = [0, ...s.sweep.points.map((p) => dot(sub(p[7]!, p[5]!), unit(sub(p[6]!, p[7]!))) - design)];
    expect(g.pinStations).toHaveLength(expected.length);
    g.pinStations.forEach((v, i) => expect(v).toBeCloseTo(expected[i]!, 2));
    expect(Math.max(...g.pinStations)).toBeGreaterThan(30);
  });

  it('fits the stanchion from the mouth and runs the notch over every station', () => {
    const fit = stanchionFit(g, link2)!;
    const plate = roundedUnion([pivotHull([...link2, { point: s.points[6]!, diameter: 22, surround: 5 }])]);
    // The mouth is the first station where lines 15 mm either side of the stanchion meet the plate.
    const beside = (station: number, off: number): Vec => {
      const p = at(g, station);
      return [p[0] - g.direction[1] * off, p[1] + g.direction[0] * off];
    };
    const lines = (to: number) => union(...[15, -15].map((off) => band(beside(0, off), beside(to, off), 4)));
    expect(intersection(lines(fit.mouthStation - 0.05), plate)).toEqual([]);
    expect(intersection(lines(fit.mouthStation + 0.05), plate)).not.toEqual([]);
    expect(fit.mouth[0]).toBeCloseTo(at(g, fit.mouthStation)[0], 9);
    // Length: the lowest pin station (0) must still reach 14 past the mouth, and 10 more.
    const lowest = Math.min(...g.pinStations);
    const highest = Math.max(...g.pinStations);
    expect(lowest).toBe(0);
    expect(fit.length).toBeCloseTo(Math.max(g.naturalLength, fit.mouthStation + 14 - lowest + 10), 9);
    expect(fit.length).toBeGreaterThan(g.naturalLength);
    expect(fit.shallowTip).toEqual(at(g, lowest + fit.length));
    expect(fit.innerEnd).toEqual(at(g, highest + fit.length + 1));
  });

  it('cuts the pocket out of link 2 and puts the collar at the mouth', () => {
    const fit = stanchionFit(g, link2)!;
    const np = notchPlate(g, fit, link2)!;
    expect(np.notchPivots.map((p) => p.point)).toEqual([fit.shallowTip, fit.innerEnd]);
    expect(shapeArea(np.plate)).toBeGreaterThan(0);
    expect(shapeArea(intersection(np.plate, np.pocket))).toBeLessThan(0.5);
    // The pocket is 22 wide and reaches from just outside the mouth to the inner end.
    const pocket = extent(g, np.pocket);
    expect(pocket.across).toBeCloseTo(11, 1);
    expect(pocket.along[1]).toBeCloseTo(fit.length + Math.max(...g.pinStations) + 1, 1);
    const collar = extent(g, np.collar);
    expect(collar.along).toEqual([expect.closeTo(fit.mouthStation - 14, 1), expect.closeTo(fit.mouthStation, 1)]);
    expect(collar.across).toBeCloseTo(14, 1);
    const seal = extent(g, np.collarSeal);
    expect(seal.along).toEqual([expect.closeTo(fit.mouthStation - 4, 1), expect.closeTo(fit.mouthStation, 1)]);
    // The tube runs from the pin (with its boss) to the fitted length.
    expect(extent(g, sliderTube(g, { end: fit.length })).along).toEqual([expect.closeTo(-15, 1), expect.closeTo(fit.length, 1)]);
  });

  it('turns the tube with link 2 about the pin and moves the block with link 2', () => {
    const last = s.sweep.points.length - 1;
    const { tube, block } = sliderPlacement(g, s.points, s.sweep, last);
    const moved = s.sweep.points[last]!;
    for (const [motion, point] of [
      [tube, 6],
      [block, 5],
      [block, 1],
    ] as const) {
      const p = applyMotion(motion, s.points[point]!);
      expect(p[0]).toBeCloseTo(moved[point]![0], 2);
      expect(p[1]).toBeCloseTo(moved[point]![1], 2);
    }
  });

  it('refuses a slot that does not carry the design station', () => {
    expect(() => stanchionFit({ ...g, pinStations: [2, 5] }, link2)).toThrow('A slider slot always carries the design station');
    expect(() => stanchionFit({ ...g, pinStations: [] }, link2)).toThrow('A slider slot always carries the design station');
  });
});

describe('a block on a frame rail (sliderRef 2)', () => {
  let s: ReturnType<typeof slider>;
  let g: SliderGeometry;
  beforeAll(() => {
    s = slider(2);
    g = sliderGeometry(2, s.points, s.sweep)!;
  });

  it('spans the tube 25 mm past the block’s travel, capped at the far end', () => {
    const c = unit(sub(s.points[6]!, s.points[7]!));
    const stations = [dot(sub(s.points[6]!, s.points[7]!), c), ...s.sweep.points.map((p) => dot(sub(p[6]!, p[7]!), c))];
    g.blockStations.forEach((v, i) => expect(v).toBeCloseTo(stations[i]!, 3));
    const lo = Math.min(...stations);
    const hi = Math.max(...stations);
    expect(hi - lo).toBeGreaterThan(30);
    expect(g.tubeSpan[0]).toBeCloseTo(Math.min(-10, lo - 25), 3);
    expect(g.tubeSpan[1]).toBeCloseTo(Math.max(10, hi + 25), 3);
    expect(g).toMatchObject({ railMount: s.points[7], hasBoss: false, hasMountBand: true, cap: 'end', pinStations: [] });
    // Bar, mount band and cap band (13 mm half wide) between the span's ends.
    const tube = extent(g, sliderTube(g));
    expect(tube.along).toEqual([expect.closeTo(g.tubeSpan[0], 1), expect.closeTo(g.tubeSpan[1], 1)]);
    expect(tube.across).toBeCloseTo(13, 1);
  });

  it('builds the block round point 6 with its seals, and moves it with link 3', () => {
    const { block, seals } = sliderBlock(g);
    const design = dot(sub(s.points[6]!, g.pin), g.direction);
    expect(extent(g, block).along).toEqual([expect.closeTo(design - 25, 1), expect.closeTo(design + 25, 1)]);
    expect(extent(g, block).across).toBeCloseTo(16, 1);
    // Two 10 × 32 bands, each corner rounded with radius 4.
    expect(shapeArea(seals)).toBeCloseTo(2 * (10 * 32 - 4 * 16 * (1 - Math.PI / 4)), -1);
    const last = s.sweep.points.length - 1;
    const { tube, block: motion } = sliderPlacement(g, s.points, s.sweep, last);
    expect(tube).toEqual({ about: g.pin, rot: 0, disp: [0, 0] });
    const p = applyMotion(motion, s.points[6]!);
    expect(p[0]).toBeCloseTo(s.sweep.points[last]![6]![0], 2);
    expect(p[1]).toBeCloseTo(s.sweep.points[last]![6]![1], 2);
  });
});

describe('wireframe bushing', () => {
  // A slider along +x from the origin through a 60 mm wide hull.
  const g = { sliderRef: 1, direction: [1, 0], pin: [0, 0], pinStations: [0, 5, -3] } as unknown as SliderGeometry;
  const hull = (from: number, to: number): Vec[] => [
    [from, -30],
    [to, -30],
    [to, 30],
    [from, 30],
  ];

  it.each([
    ['a long hull: 30 mm from the entry', 40, 100, 70, 83],
    ['a short hull: up to 4 mm short of the exit', 40, 60, 56, 69],
  ])('runs the bushing in %s', (_name, from, to, end, tubeEnd) => {
    const b = sliderBushing(g, hull(from, to), 60);
    expect(b.lines).toEqual([
      [
        [from, 12],
        [end, 12],
      ],
      [
        [from, -12],
        [end, -12],
      ],
    ]);
    // The tube reaches 10 past the bushing's end at the lowest pin station (−3).
    expect(b.tubeEnd).toBeCloseTo(Math.max(60, end + 3 + 10), 9);
  });

  it('draws none where the line misses the hull or the bushing has no length', () => {
    expect(sliderBushing(g, hull(40, 44), 60)).toEqual({ lines: [], tubeEnd: 60 });
    expect(sliderBushing({ ...g, direction: [0, 1] }, hull(40, 60), 60)).toEqual({ lines: [], tubeEnd: 60 });
  });
});
