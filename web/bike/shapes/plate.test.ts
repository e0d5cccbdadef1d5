import { describe, expect, it } from 'vitest';
import { SHOCK_OUTLINES, type ShockOutline } from '@/bike/catalogues';
import {
  ARC_TOLERANCE_MM,
  bbShellOpenings,
  bounds,
  coilTurns,
  disc,
  intersection,
  lobe,
  memberBody,
  pointInShape,
  qualifiesForTruss,
  shapeArea,
  shockBody,
  shockBodyMemo,
  shockYoke,
  trussGroups,
  trussOpening,
  trussWeb,
  type MemberAxis,
  type Pivot,
  type Shape,
  type TrussMember,
  type Vec,
} from './';

const pivot = (x: number, y: number, extra: Partial<Pivot> = {}): Pivot => ({ point: [x, y], diameter: 20, ...extra });
/** A 200 mm member along x with 15 mm end radii and a 10 mm body half width. */
const axis: MemberAxis = { a: [0, 0], b: [200, 0], halfWidth: 10, radiusA: 15, radiusB: 15 };
const corner = (x: number, y: number, eye = 0): TrussMember[number] => ({ center: [x, y], radius: 10, boss: 15, eye });
const freshOutline = (): ShockOutline => structuredClone(SHOCK_OUTLINES[0]!);

describe('edge cases of the kit', () => {
  const cases: [string, () => unknown, unknown][] = [
    ['a pivot inside the member body gets a plain disc', () => lobe(pivot(80, 6), axis), disc([80, 6], 15)],
    ['a pivot 59 mm above a 250 mm axis of half width 10 has no truss', () => qualifiesForTruss(pivot(100, 59), [0, 0], [250, 0], 10), false],
    ['a pivot 60 mm above it has one', () => qualifiesForTruss(pivot(100, -60), [0, 0], [250, 0], 10), true],
    ['a sensor mount never has one', () => qualifiesForTruss(pivot(100, 200, { sensor: true }), [0, 0], [250, 0], 10), false],
    ['a pivot under twice the half width has none', () => qualifiesForTruss(pivot(100, 60), [0, 0], [100, 0], 31), false],
    [
      'a triangle of corner centres under 100 mm² gets no opening',
      () => trussOpening([corner(0, 0), corner(19, 0), corner(0, 10.4)], { inset: 0 }),
      [],
    ],
    ['a coil of 2.7 turns is drawn with 3', () => coilTurns({ od: 50, wire: 5, targetPitch: 10, bodySeat: 40, shaftSeat: 20 }, 60 + 22), 3],
    ['a coil of 3.3 turns rounds to 3.5', () => coilTurns({ od: 50, wire: 5, targetPitch: 10, bodySeat: 40, shaftSeat: 20 }, 60 + 28), 3.5],
    ['no yoke below L 1', () => shockYoke([0, 0], [200, 0], 0.99), null],
  ];
  it.each(cases)('%s', (_name, run, expected) => {
    expect(run()).toEqual(expected);
  });

  it('evicts the first of 257 shock sizes', () => {
    const outline = freshOutline();
    const first = shockBody(outline, 200, 50);
    expect(shockBody(outline, 200, 50)).toBe(first);
    for (let i = 1; i <= 256; i++) shockBody(outline, 200 + i / 10, 50);
    const memo = shockBodyMemo(outline);
    expect(memo.size).toBe(256);
    expect(memo.has('200|50')).toBe(false);
    expect(memo.has('200.1|50')).toBe(true);
    expect(shockBody(outline, 200, 50)).not.toBe(first);
    expect(shockBody(outline, 200, 50)).toEqual(first);
  });

  it('builds a 30 mm yoke: bar from −13 to 30, boss r 15, pivot Ø10', () => {
    const yoke = shockYoke([0, 0], [0, 200], 30)!;
    expect(yoke.eye).toEqual([0, 170]);
    expect(yoke.rotation).toBeCloseTo(Math.PI / 2);
    expect(yoke.pivot).toEqual({ center: [0, 0], radius: 5 });
    const [minX, minY, maxX, maxY] = bounds(yoke.shape)!;
    expect(minX).toBeCloseTo(-13, 1);
    expect(maxX).toBeCloseTo(45, 1);
    expect([minY, maxY].map((v) => Math.abs(v))).toEqual([expect.closeTo(15, 1), expect.closeTo(15, 1)]);
    // The bar is 13 mm either side of the axis behind the eye.
    expect(pointInShape([-10, 12.5], yoke.shape)).toBe('inside');
    expect(pointInShape([-10, 13.5], yoke.shape)).toBe('outside');
    expect(shockYoke([0, 0], [0, 200], 1)).not.toBeNull();
  });
});

describe('lobes', () => {
  it('joins a far pivot by a neck b × taper either side of its foot', () => {
    const l = lobe(pivot(100, 60), axis);
    // Boss radius 15, taper 1.3: the neck spans 100 ± 19.5 along the axis.
    expect(bounds(l)).toEqual([expect.closeTo(80.5, 1), expect.closeTo(-15, 1), expect.closeTo(119.5, 1), expect.closeTo(75, 1)]);
    expect(shapeArea(l)).toBeGreaterThan(shapeArea(disc([100, 60], 15)) + 60 * 30);
  });

  it.each([
    ['30° off square', [Math.sin(Math.PI / 6), Math.cos(Math.PI / 6)] as Vec, 100 - 60 * Math.tan(Math.PI / 6)],
    ['beyond the 45° limit', [0.995, 0.0998] as Vec, 100 - 60],
    ['the other way, pointing away', [0.5, -Math.sqrt(3) / 2] as Vec, 100 + 60 * Math.tan(Math.PI / 6)],
  ])('leans a shock eye’s neck %s to where its line meets the axis', (_name, toward, foot) => {
    const l = lobe(pivot(100, 60, { toward }), axis);
    const [minX, , maxX] = bounds(l)!;
    // The neck is centred on the leaned foot; the boss stays at x 100 ± 15.
    expect(Math.min(minX, 100 - 15)).toBeCloseTo(Math.min(foot - 19.5, 85), 1);
    expect(Math.max(maxX, 100 + 15)).toBeCloseTo(Math.max(foot + 19.5, 115), 1);
  });

  it('keeps a leaned foot on the member', () => {
    // Leaned 30° the foot would be at 224.6; held at the end, the neck stops at the body's end.
    const l = lobe(pivot(190, 60, { toward: [-0.5, Math.sqrt(3) / 2] }), axis);
    expect(bounds(l)![2]).toBeCloseTo(215, 1);
  });
});

describe('trusses', () => {
  const link = (pivots: Pivot[], bend: boolean) => ({ pivots, a: [0, 0] as Vec, b: [300, 0] as Vec, halfWidth: 10, bend });
  const centres = (m: TrussMember) => m.map((c) => c.center);

  it('splits qualifying pivots by side when the link does not bend', () => {
    const groups = trussGroups(link([pivot(0, 0), pivot(300, 0), pivot(150, 100), pivot(150, -100), pivot(40, 5)], false));
    expect(groups.map((g) => g.map(centres))).toEqual([[[[0, 0], [300, 0], [150, 100]]], [[[0, 0], [150, -100], [300, 0]]]]);
  });

  it('gives an inner pivot of a straight link its own triangle', () => {
    const [group] = trussGroups(link([pivot(150, 120), pivot(120, 70)], false));
    expect(group!.map(centres)).toEqual([
      [[0, 0], [300, 0], [150, 120]],
      [[0, 0], [300, 0], [120, 70]],
    ]);
    expect(group!.flat().every((c) => c.eye === 0)).toBe(true);
  });

  it('bends the nearest outer edge of a long link through an inner pivot', () => {
    const groups = trussGroups(link([pivot(0, 0), pivot(300, 0), pivot(150, 120), pivot(120, 70)], true));
    expect(groups).toHaveLength(1);
    const [ring, bent] = groups[0]!;
    // (120, 70) is nearest the edge from (150, 120) back to the axis start.
    expect(centres(ring!)).toEqual([[0, 0], [300, 0], [150, 120], [120, 70]]);
    expect(centres(bent!)).toEqual([[150, 120], [120, 70], [0, 0]]);
    // Only the inner pivot has an eye: its bore radius + 8.
    expect(ring!.map((c) => c.eye)).toEqual([0, 0, 0, 18]);
    // A pivot with its own surround keeps no eye; one off the truss splits the link by side.
    expect(trussGroups(link([pivot(150, 120), pivot(120, 70, { surround: 5 })], true))[0]![0]![3]!.eye).toBe(0);
    expect(trussGroups(link([pivot(150, 120), pivot(120, 70), pivot(150, 5)], true))[0]).toHaveLength(2);
  });

  it('builds a web over its corners and an opening inside it', () => {
    const member = [corner(0, 0), corner(200, 0), corner(100, 150)];
    const web = trussWeb(member);
    expect(bounds(web)).toEqual([expect.closeTo(-10, 1), expect.closeTo(-10, 1), expect.closeTo(210, 1), expect.closeTo(160, 1)]);
    const opening = trussOpening(member, { inset: 10 });
    const area = shapeArea(opening);
    expect(area).toBeGreaterThan(100);
    expect(area).toBeLessThan(shapeArea([member.map((c) => c.center)]));
    // The opening keeps clear of every corner boss.
    for (const c of member) expect(shapeArea(intersection(opening, disc(c.center, 14.9)))).toBe(0);
    expect(pointInShape([100, 50], opening)).toBe('inside');
  });

  it('leaves out an opening that would hold a pivot, and cuts round the given lobes', () => {
    const member = [corner(0, 0), corner(200, 0), corner(100, 150)];
    expect(trussOpening(member, { inset: 10, pivots: [[100, 50]] })).toEqual([]);
    const cut = disc([100, 60], 20);
    const opening = trussOpening(member, { inset: 10, lobes: [cut] });
    expect(shapeArea(intersection(opening, cut))).toBeLessThan(0.1);
    expect(shapeArea(opening)).toBeGreaterThan(100);
  });
});

describe('bottom-bracket shell', () => {
  const bb: Pivot = { point: [0, 0], diameter: 35, surround: 6 };

  it('opens what comes near the shell, leaves the rest and adds the bore', () => {
    const far: Shape = [[[100, 0], [150, 0], [150, 50], [100, 50]]];
    const near: Shape = [[[10, -10], [80, -10], [80, 40], [10, 40]]];
    const out = bbShellOpenings([far, near], bb);
    expect(out).toHaveLength(3);
    expect(out[0]).toBe(far);
    // Cut back to the 23.5 mm boss and opened by 6: nothing of it inside the boss.
    expect(shapeArea(intersection(out[1]!, disc([0, 0], 23.4)))).toBe(0);
    expect(shapeArea(out[1]!)).toBeGreaterThan(2000);
    expect(shapeArea(out[2]!)).toBeCloseTo(Math.PI * 17.5 ** 2, -1);
  });

  it('drops an opening that the shell would leave with a hole', () => {
    // An opening all round the shell keeps the boss as a hole once cut: only the bore is left.
    const out = bbShellOpenings([disc([0, 0], 60)], bb);
    expect(out).toHaveLength(1);
    expect(shapeArea(out[0]!)).toBeCloseTo(Math.PI * 17.5 ** 2, -1);
  });
});

describe('member body', () => {
  it('is the hull of the end discs', () => {
    const body = memberBody(axis);
    expect(bounds(body)).toEqual([expect.closeTo(-15, 1), expect.closeTo(-15, 1), expect.closeTo(215, 1), expect.closeTo(15, 1)]);
    // Within the arc tolerance of the exact outline all round.
    const exact = 200 * 30 + Math.PI * 225;
    expect(shapeArea(body)).toBeLessThanOrEqual(exact);
    expect(shapeArea(body)).toBeGreaterThan(exact - (400 + 30 * Math.PI) * ARC_TOLERANCE_MM);
  });
});
