// Frame points, the frame's seat tube, the fork and cockpit, and the dropper
// post with its fit warnings.
import { describe, expect, it } from 'vitest';
import { defaultChipConfig, type OutlineSize } from '@/bike/schema';
import { fixtureBike } from '@/bike/store/testing';
import { distance, pointInShape, type Vec } from '../shapes';
import {
  DEFAULT_OUTLINE_PLOT_SETTINGS,
  createOutlineBuilder,
  frameGeometry,
  frameOutline,
  framePoints,
  forkOutline,
  cockpitOutline,
  saddleTopOffset,
  seatpostFit,
  dropperOutline,
  wirePolyline,
  pivotRecord,
  runSettings,
  frameMountedPoints,
  type FramePoints,
} from './';

const bench = () => fixtureBike('six-bar-bench.json');

function expectNear(actual: Vec, expected: Vec, tolerance = 1e-3): void {
  expect(distance(actual, expected)).toBeLessThan(tolerance);
}

describe('frame points', () => {
  it('follow the size’s rows: htTop = [reach + bbOffset, stack], the fork down the head angle, the axle ahead by the offset', () => {
    // Size 0 of the bench bike: reach 450, stack 625, hta 64°, htl 110,
    // lower headset 12, fork 580, offset 44, sta 77°/73°, nsh 700, stl 430
    // (expected values worked out by hand from those rows).
    const p = framePoints(frameGeometry(bench()));
    const cases: [keyof FramePoints, Vec][] = [
      ['htTop', [450, 625]],
      ['htBottom', [498.2208, 526.1327]],
      ['forkBottom', [757.7365, -5.9534]],
      ['frontWheel', [797.2835, 13.3349]],
      ['saddle', [-157.4657, 682.059]],
      ['stTop', [-78.5254, 423.8568]],
    ];
    for (const [key, expected] of cases) expectNear(p[key], expected);
    // The kink sits stl − 70 below the top, at most 250 mm.
    expect(distance(p.stTop, p.stMid)).toBeCloseTo(250, 9);
    expect(p.handPos[1] - p.barCenter[1]).toBe(25);
  });

  it('take the selected chip’s deltas, or chip 0’s while the chip solution has failed', () => {
    const bike = bench();
    bike.solverInfo.chipConfigs.push({ ...defaultChipConfig('Low'), reach: 10, hta: -1 });
    bike.solverInfo.selectedChip = 1;
    bike.solverInfo.chipSolution.error = true;
    expect(framePoints(frameGeometry(bike)).htTop[0]).toBe(450);
    bike.solverInfo.chipSolution.error = false;
    const g = frameGeometry(bike);
    expect([g.reach, g.hta]).toEqual([460, 63]);
  });

  it('draw the wireframe polyline from the grip to the front axle in the frame’s order', () => {
    const p = framePoints(frameGeometry(bench()));
    const bb: Vec = [0, 0];
    expect(wirePolyline(p, bb)).toEqual([
      p.handPos, p.barCenter, p.stemMid, p.htTop, p.stTop, p.stMid, bb, p.htBottom, p.htTop, p.lcsBottom, p.forkBottom, p.frontWheel,
    ]);
  });
});

describe('the frame outline', () => {
  function frameWith(size: OutlineSize) {
    const bike = bench();
    const p = framePoints(frameGeometry(bike));
    const settings = runSettings(bike.solverInfo);
    const ctx = { bike, settings, railMount: null, points: bike.points };
    const frame = frameOutline({
      points: p,
      bb: [0, 0],
      bbPivot: pivotRecord(0, ctx),
      bbOnFrame: true,
      framePivots: frameMountedPoints(settings).map((i) => pivotRecord(i, ctx)),
      tubes: bike.outline.tubes,
      size,
    })!;
    const straight = distance(frame.tubes.seatTube.end, frame.tubes.seatTube.kink);
    return { frame, p, straight };
  }

  it('clamps the seat tube’s straight part between the top tube’s drop + 10 and the tubes’ end', () => {
    // The bench bike's bottom bracket lies 428.29 mm along the seat tube's
    // line from its top; less the seat tube's 19 mm radius that is 409.29.
    const { straight: reach } = frameWith({ seatTubeStraight: 10_000 });
    expect(reach).toBeCloseTo(409.29, 1);
    const cases: [OutlineSize, number][] = [
      [{ seatTubeStraight: 120 }, 120],
      [{ topTubeDrop: 80, seatTubeStraight: 70 }, 90],
      [{ topTubeDrop: 80, seatTubeStraight: 89.9 }, 90],
      [{ seatTubeStraight: 10_000 }, reach],
    ];
    for (const [size, expected] of cases) expect(frameWith(size).straight).toBeCloseTo(expected, 6);
  });

  it('puts the top tube’s junction at its drop below the seat tube top and bores the bottom bracket', () => {
    const { frame, p } = frameWith({ topTubeDrop: 80, seatTubeStraight: 150 });
    expect(distance(frame.topTubeJunction, p.stTop)).toBeCloseTo(80, 6);
    expect(pointInShape([0, 0], frame.polygons)).toBe('outside');
    expect(pointInShape(frame.headJunctions.downTube, frame.polygons)).toBe('inside');
  });

  it('draws nothing for a head tube without length', () => {
    const bike = bench();
    bike.geometry.htl[0] = 0;
    const p = framePoints(frameGeometry(bike));
    expect(frameOutline({ points: p, bb: [0, 0], bbPivot: { point: [0, 0], diameter: 35 }, bbOnFrame: true, framePivots: [], tubes: bike.outline.tubes, size: {} })).toBeNull();
  });
});

describe('fork and cockpit by fork travel', () => {
  const cases = [
    { travel: 150, stanchion: 36, dual: false },
    { travel: 200, stanchion: 38, dual: true },
  ];
  for (const c of cases) {
    it(`${c.travel} mm of travel: ${c.stanchion} mm stanchions, ${c.dual ? 'an upper crown and a direct-mount stem' : 'one crown, a steerer and a headset cup'}`, () => {
      const bike = bench();
      const g = frameGeometry(bike);
      const p = framePoints(g);
      const fork = forkOutline(p, c.travel)!;
      expect(fork.config).toEqual({ stanchionDiameter: c.stanchion, dualCrown: c.dual });
      expect(fork.upperCrown !== undefined).toBe(c.dual);
      const cockpit = cockpitOutline({ points: p, stemStack: g.stemStack, upperHeadset: g.upperHeadset, crownFace: fork.upperCrownFace ?? null })!;
      expect(cockpit.stem).not.toBeNull();
      expect(cockpit.steerer !== null).toBe(!c.dual);
      expect(cockpit.headsetCup !== null).toBe(!c.dual);
      expect(cockpit.spacers !== null).toBe(c.dual);
      if (c.dual) {
        // The stem stays clear of the crown below its face.
        const face = fork.upperCrownFace!;
        const below: Vec = [face.centre[0] - fork.up[0] * 2, face.centre[1] - fork.up[1] * 2];
        expect(pointInShape(below, cockpit.stem!.polygons)).toBe('outside');
      }
    });
  }

  it('moves the lowers up by the front travel, never past what the fork shows', () => {
    const p = framePoints(frameGeometry(bench()));
    const fork = forkOutline(p, 160)!;
    const build = createOutlineBuilder();
    const set = (frontTravel: number) => build({ bikeKey: 'b', bike: bench(), settings: DEFAULT_OUTLINE_PLOT_SETTINGS, sweep: null, state: 0, frontTravel });
    expect(Math.hypot(...set(0.5).forkLowerOffset)).toBeCloseTo(80, 6);
    expect(Math.hypot(...set(5).forkLowerOffset)).toBeCloseTo(fork.travel, 6);
    expect(Math.hypot(...set(-1).forkLowerOffset)).toBe(0);
  });
});

describe('the dropper post', () => {
  const stTop: Vec = [0, 0];
  const up = (length: number): Vec => [0, length];

  it.each([
    [125, null],
    [125.1, 'Dropper 1.1 mm short of its 100 mm minimum insertion'],
  ])('warns of a post short of its minimum insertion (exposed %s)', (exposed, text) => {
    // fox-transfer at 31.6 mm: 150 mm post, 224 mm body, 100 mm minimum insertion.
    const fit = seatpostFit({
      stTop,
      saddle: up(600),
      dropper: { insertion: 224, travel: 150, position: 150, postTravel: 150, exposed },
      model: 'fox-transfer',
      diameter: 31.6,
    })!;
    expect(fit.warnings).toEqual(text ? [text] : []);
  });

  it('warns of a post too long for the nominal saddle height, and works out the exposed length', () => {
    const offset = saddleTopOffset();
    // Generic hardware: collar 20, head 13.5.
    const fit = (length: number) => seatpostFit({ stTop, saddle: up(length), dropper: { insertion: 278, travel: 200, position: 200 }, model: undefined, diameter: 31.6 })!;
    const tooLong = fit(20 + 200 + 13.5 + offset - 2.34);
    expect(tooLong.warnings).toEqual(['Dropper too long: saddle sits 2.3 mm above the nominal height even fully inserted']);
    expect(tooLong.exposed).toBe(0);
    expect(fit(20 + 200 + 13.5 + offset - 1).warnings).toEqual([]);
    expect(fit(20 + 200 + 13.5 + offset + 55.55).exposed).toBe(55.6);
  });

  it('draws the stanchion visible from the collar up to the saddle clamp', () => {
    const fit = seatpostFit({ stTop, saddle: up(500), dropper: undefined, model: 'reverb-axs', diameter: 31.6 })!;
    const post = dropperOutline({ stTop, saddle: up(500), fit, diameter: 31.6 })!;
    const collarTop = fit.exposed + fit.hardware.collar;
    for (const s of [collarTop + 1, collarTop + 100, post.headTop[1] - 1]) expect(pointInShape(up(s), post.stanchion)).toBe('inside');
    // The body runs down into the frame by its insertion, the actuator cap below it.
    expect(pointInShape(up(fit.exposed - 278 + 2), post.polygons)).toBe('inside');
    expect(pointInShape(up(fit.exposed - 278 - 5), post.polygons)).toBe('inside');
  });

  it('refuses a saddle whose top edge the post axis misses', () => {
    expect(() => saddleTopOffset([[10, 50], [100, 40]])).toThrow('The post axis misses the saddle top');
  });
});

describe('wireframe', () => {
  it('computes no outline and leaves the frame to its wireframe lines', () => {
    const set = createOutlineBuilder()({
      bikeKey: 'b',
      bike: bench(),
      settings: { ...DEFAULT_OUTLINE_PLOT_SETTINGS, wireframe: true },
      sweep: null,
      state: 0,
      frontTravel: 0,
    });
    expect(set.showOutline).toBe(false);
    expect([set.frame, set.cockpit, set.fork, set.dropper, set.saddle, set.lowerHeadsetCup, set.linkOutlines]).toEqual([null, null, null, null, null, null, null]);
    expect(set.wireLines.map((l) => l.name)).toEqual(['cockpit', 'frame', 'lowerHeadset', 'fork', 'saddle']);
  });
});
