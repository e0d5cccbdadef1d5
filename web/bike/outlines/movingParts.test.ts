// Links, shock, rotors and the drivetrain.
import { describe, expect, it } from 'vitest';
import { pitchRadius } from '@/bike/numeric';
import { LinkId, readBike } from '@/bike/schema';
import type { DrivetrainPose } from '@/bike/solver';
import { fixtureBike } from '@/bike/store/testing';
import { FALLBACK_BODY_PATH, distance, dot, type Pivot, type Vec } from '../shapes';
import {
  DEFAULT_OUTLINE_PLOT_SETTINGS,
  axisEnds,
  crankShape,
  createOutlineBuilder,
  derailleurOutline,
  drawOutlineDrivetrain,
  linkDefinition,
  linkList,
  rotorDrawings,
  rotorRadius,
  runSettings,
  shockDrawing,
  sprocketsOf,
  stretchBody,
  tracedShockOutline,
  type DrivetrainPalette,
  type OutlineDrivetrainProps,
} from './';
import { recordingTarget } from './testing';

const bench = () => fixtureBike('six-bar-bench.json');
const outlinesOf = (bike = bench()) =>
  createOutlineBuilder()({ bikeKey: 'b', bike, settings: DEFAULT_OUTLINE_PLOT_SETTINGS, sweep: null, state: 0, frontTravel: 0 });

describe('links', () => {
  it('list link 1, links 2 to 5 of a six-bar and the brake links, each with its attached points', () => {
    const bike = bench();
    const runs = runSettings(bike.solverInfo);
    expect(linkList(bike.solverInfo, runs).map((l) => [l.link, l.points.map((p) => p.point), l.rotationPoint])).toEqual([
      [1, [4, 5, 8], 4],
      [2, [1, 5, 6], 5],
      [3, [6, 7], 7],
      [4, [8, 9], 8],
      [5, [3, 9, 10], 9],
      [6, [1, 12], 1],
      [7, [12, 13], 12],
    ]);
    const fourBar = readBike({ ...bike, solverInfo: { ...bike.solverInfo, linkageType: 1, sliderRef: 1 } });
    expect(linkDefinition(2, fourBar.solverInfo, runSettings(fourBar.solverInfo)).points.map((p) => p.point)).toEqual([1, 5]);
    expect(() => linkDefinition(4, fourBar.solverInfo, runSettings(fourBar.solverInfo))).toThrow('Invalid link selected');
  });

  it.each([
    [300, false],
    [300.1, true],
  ])('a link spanning %s mm is long: %s', (span, long) => {
    const bike = bench();
    bike.points[6] = [0, 300 + span]; // link 3 runs from point 7 at [0, 300]
    const set = outlinesOf(bike);
    expect(set.linkOutlines!.get(LinkId.L3)!.long).toBe(long);
    const order = set.drawOrderedLinkShapes.map((s) => s.linkIdx);
    expect(order.slice(0, 2)).toEqual([6, 7]);
    expect(order.indexOf(3) > order.indexOf(4)).toBe(long);
  });

  it('draw chip lines only for points the selected chip moves', () => {
    const bike = bench();
    bike.solverInfo.chipConfigs[0]!.primary[5] = [3, -4];
    const shapes = outlinesOf(bike).linkShapes;
    const link1 = shapes.find((s) => s.linkIdx === 1)!;
    expect(link1.chipLines).toEqual([{ point: 5, from: [-400, 30], to: [-403, 34] }]);
    expect(shapes.find((s) => s.linkIdx === 2)!.chipLines).toEqual([]);
  });

  it('run a plate’s axis from a stay’s axle to its frame pivot, else between its farthest pivots', () => {
    const axle: Pivot = { point: [0, 0], diameter: 20 };
    const main: Pivot = { point: [400, 0], diameter: 24 };
    const upper: Pivot = { point: [200, 150], diameter: 20 };
    const tip: Pivot = { point: [450, 10], diameter: 20 };
    const base = { pivots: [axle, main, upper, tip], isBrake: false, rearAxle: axle.point, frameMounted: [main.point], bb: null };
    expect(axisEnds({ ...base, isLong: true, isStay: true })).toEqual([axle, main]);
    expect(axisEnds({ ...base, isLong: true, isStay: false })).toEqual([main, axle]);
    expect(axisEnds({ ...base, isLong: false, isStay: false })).toEqual([axle, tip]);
  });
});

describe('the shock', () => {
  const input = { start: [100, 420] as Vec, end: [-100, 280] as Vec, stroke: 60, extension: 0, pull: false, flip: false, mirror: false, model: undefined };

  it.each([
    [205, 'trunnion'],
    [205.6, 'standard'],
    [230, 'standard'],
  ])('of %s mm eye to eye uses the %s outline', (eyeToEye, variant) => {
    expect(tracedShockOutline(undefined, eyeToEye, false)?.variant).toBe(variant);
    expect(shockDrawing({ ...input, eyeToEye })!.variant).toBe(variant);
  });

  it('is drawn with the fallback shapes when it pulls', () => {
    const drawing = shockDrawing({ ...input, eyeToEye: 205, pull: true })!;
    expect(drawing.variant).toBeNull();
    expect(drawing.shapes.map((s) => [s.name, s.data === FALLBACK_BODY_PATH])).toEqual([
      ['shockStart', true],
      ['shockEnd', false],
    ]);
  });

  it('sits its body on the other end when flipped, mirrors, and carries a yoke for an extension', () => {
    const drawing = shockDrawing({ ...input, eyeToEye: 205, flip: true, mirror: true, extension: 30 })!;
    const yoke = drawing.yoke!;
    expect(distance(yoke.point, input.end)).toBeCloseTo(30, 9);
    const body = drawing.shapes.find((s) => s.name === 'shockStart')!;
    expect(body.point).toEqual(yoke.point);
    expect(drawing.shapes.every((s) => s.scaleY === -1)).toBe(true);
  });
});

describe('rotors', () => {
  it.each([
    [30, 180, 30],
    [100, 180, 80],
    [65.05, 180, 55.05],
    [93.8, 140, 53.8],
  ])('move a point at %s mm of the 220 mm drawing to the right radius of a %s mm rotor', (g, size, r) => {
    expect(rotorRadius(g, size)).toBeCloseTo(r, 9);
  });

  it.each([
    [51, false],
    [36, true],
  ])('show the rear rotor behind a largest cog of %s teeth: %s', (largest, shown) => {
    const drawn = rotorDrawings({ size: 200, frontAxle: [800, 0], rearAxle: [-430, 20], cassette: [largest, 21, 10] });
    expect(drawn.front).not.toBeNull();
    expect(drawn.rear !== null).toBe(shown);
    if (drawn.rear) expect(drawn.rear.clipOutsideRadius).toBeCloseTo(pitchRadius(largest), 9);
  });
});

const palette: DrivetrainPalette = {
  SPROCKET: 'sprocket',
  CHAIN: 'chain',
  CHAIN_WARNING: 'warning',
  OUTLINE_FRAME_TINT: 'tint',
  OUTLINE_STROKE: 'stroke',
  OUTLINE_PIVOT_FILL: 'pivot',
};

/** A pose of the bench bike's rear wheel at [-430, 20] with a 51-tooth cog selected. */
function pose(state: DrivetrainPose['chainState'] = 'ok'): DrivetrainPose {
  const circle = (centre: [number, number], teeth: number) => ({ centre, radius: pitchRadius(teeth) });
  return {
    gear: 1,
    cogTeeth: 51,
    chainState: state,
    chainStretchMm: 0,
    clearanceIssue: null,
    ring: circle([0, 0], 32),
    selectedCog: circle([-430, 20], 51),
    cassette: [circle([-430, 20], 51), circle([-430, 20], 21), circle([-430, 20], 10)],
    idler: null,
    lowerIdler: null,
    chainPath: [
      [0, 64],
      [-430, 120],
      [-480, -60],
      [0, -64],
    ],
    derailleur: {
      mount: [-438, -8.9],
      cagePivot: [-395, -84],
      upperPulley: circle([-430, -50], 13),
      lowerPulley: circle([-460, -130], 13),
      cageAngleDeg: -30,
      pastStop: null,
    },
  };
}

function drawn(props: Partial<OutlineDrivetrainProps>) {
  const target = recordingTarget();
  const bike = bench();
  const sprockets = sprocketsOf({
    pose: props.pose ?? null,
    points: bike.points as Vec[],
    drivetrain: { ...bike.drivetrainInfo, cassetteSize: [51, 21, 10] },
    solver: bike.solverInfo,
    gear: 2,
  });
  drawOutlineDrivetrain(
    target,
    { sprockets, pose: null, presetId: null, outline: true, showParts: true, crank: null, overPicture: false, crankLengthMm: 170, ...props },
    palette,
  );
  return target;
}

describe('the drivetrain', () => {
  it('without a pose draws the sprockets from their pitch radii and no chain', () => {
    const target = drawn({ pose: null });
    expect(target.names()).toEqual(['cog1', 'cog2', 'cog3', 'chainring']);
    const ring = target.calls.find((c) => c.name === 'chainring')!;
    expect(ring.placement).toMatchObject({ x: 0, y: -0 });
    expect(ring.data).toContain(`M ${Math.round(pitchRadius(32) * 100) / 100} 0`);
  });

  it('fades the cogs other than the first, the last and the active one, and hides them over a picture', () => {
    const bike = bench();
    const sprockets = sprocketsOf({ pose: null, points: bike.points as Vec[], drivetrain: bike.drivetrainInfo, solver: bike.solverInfo, gear: 4 });
    for (const overPicture of [false, true]) {
      const target = recordingTarget();
      drawOutlineDrivetrain(target, { sprockets, pose: null, presetId: null, outline: true, showParts: true, crank: null, overPicture, crankLengthMm: 170 }, palette);
      const cogs = target.calls.filter((c) => c.name.startsWith('cog'));
      const full = cogs.filter((c) => c.style.opacity === undefined).map((c) => c.name);
      expect(full).toEqual(['cog1', 'cog4', `cog${bike.drivetrainInfo.cassetteSize.length}`]);
      expect(cogs.length).toBe(overPicture ? 3 : bike.drivetrainInfo.cassetteSize.length);
    }
  });

  it.each([
    ['ok', 'chain'],
    ['bottomedOut', 'warning'],
    ['slack', 'warning'],
    ['pulleyOnCog', 'warning'],
    ['unbuildable', null],
  ] as const)('draws a chain in state %s in colour %s', (state, colour) => {
    const chain = drawn({ pose: pose(state) }).calls.find((c) => c.name === 'chain');
    expect(chain?.style.stroke ?? null).toBe(colour);
  });

  it.each([
    ['sram-eagle', ['hanger', 'cageLine1', 'cageLine2', 'cageLine3'], 4],
    ['shimano-m8100-sgs', ['hanger', 'derailleurBody', 'derailleurCage'], 4],
    ['sram-ttype', ['derailleurBody', 'derailleurCage'], 3],
  ])('draws the %s derailleur as %j with %s pivot discs', (presetId, parts, pivots) => {
    const target = drawn({ pose: pose(), presetId });
    const names = target.names();
    expect(names.filter((n) => /^(hanger|derailleur(Body|Cage)|cageLine)/.test(n))).toEqual(parts);
    expect(names.filter((n) => n.startsWith('derailleurPivot'))).toHaveLength(pivots);
    expect(names.filter((n) => n.endsWith('Pulley'))).toEqual(['upperPulley', 'lowerPulley']);
  });

  it('builds the crank once per length and turns it to the crank angle', () => {
    expect(crankShape(170)).toBe(crankShape(170));
    expect(crankShape(175)).not.toBe(crankShape(170));
    const crank = drawn({ crank: { angleDeg: 30 } }).calls.find((c) => c.name === 'crank')!;
    expect(crank.data).toBe(crankShape(170).pathData);
    expect(crank.placement!.rotationDeg).toBeCloseTo(-30, 9);
    expect(crank.style.fillRule).toBe('evenodd');
  });
});

describe('a derailleur body stretched to the real pivot-to-mount distance', () => {
  // Reaches of each preset's cage pivot path from its mount, shorter and
  // longer than the drawing's hole distance where the path allows.
  const cases: [string, number[]][] = [
    ['shimano-m8100-sgs', [85, 92]],
    ['shimano-m8100-gs', [85, 92]],
    ['shimano-m820', [60.72, 86.07]],
    ['sram-ttype', [127.6, 136.52]],
    ['sram-ttype-dh', [95.62, 98.12]],
    ['sram-gx-dh', [99.14, 101.64]],
  ];
  for (const [preset, reaches] of cases) {
    it(`${preset}: the hole lands at the target within 0.01 mm, the pivot end stays put`, () => {
      const drawing = derailleurOutline(preset)!;
      const s = drawing.bodyStretch;
      const a: Vec = [Math.cos(s.angle), Math.sin(s.angle)];
      for (const reach of reaches) {
        const { shape, hole } = stretchBody(drawing.body, s, reach);
        expect(Math.hypot(...hole)).toBeCloseTo(reach, 2);
        drawing.body[0]!.forEach((p, i) => {
          if (dot(p, a) <= s.start) expect(shape[0]![i]).toEqual(p);
        });
      }
    });
  }
});
