import { describe, expect, it } from 'vitest';
import {
  ARC_TOLERANCE_MM,
  band,
  bounds,
  dedupePivots,
  difference,
  disc,
  farthestPair,
  fillet,
  filletSegments,
  fixed2,
  hasHoles,
  intersection,
  normalise,
  offset,
  pivotAt,
  pointInShape,
  ringsPath,
  roundedUnion,
  shapeArea,
  shapePath,
  short2,
  signedArea,
  thickLine,
  tubeChain,
  union,
  type Shape,
  type Vec,
} from './';

const square = (x: number, y: number, s: number): Shape => [
  [
    [x, y],
    [x + s, y],
    [x + s, y + s],
    [x, y + s],
  ],
];

describe('polygon operations', () => {
  it('makes a disc whose area is π r² within the arc tolerance', () => {
    // Chords stay inside the circle by at most the tolerance.
    const area = shapeArea(disc([3, -7], 10));
    expect(area).toBeLessThanOrEqual(Math.PI * 100);
    expect(area).toBeGreaterThanOrEqual(Math.PI * (10 - ARC_TOLERANCE_MM) ** 2);
  });

  it.each([
    ['miter', 3],
    ['round', 3],
    ['round', 0.5],
  ] as const)('gives back a square offset out and in again (%s joins, %d mm)', (join, d) => {
    const s = square(0, 0, 20);
    const back = offset(offset(s, d, join), -d, join);
    expect(shapeArea(back)).toBeCloseTo(400, 1);
    expect(bounds(back)).toEqual([0, 0, 20, 20]);
  });

  it('rounds a square shrunk and grown again by the offset radius', () => {
    // Each corner loses a d×d square less a quarter disc of radius d.
    const back = offset(offset(square(0, 0, 20), -3, 'round'), 3, 'round');
    expect(shapeArea(back)).toBeCloseTo(400 - (4 - Math.PI) * 9, 0);
  });

  it('grows a ring outwards and its hole inwards', () => {
    const ring = difference(disc([0, 0], 20), disc([0, 0], 10));
    expect(hasHoles(ring)).toBe(true);
    const grown = offset(ring, 2, 'round');
    expect(shapeArea(grown)).toBeCloseTo(Math.PI * (22 ** 2 - 8 ** 2), -1);
    expect(pointInShape([0, 0], grown)).toBe('outside');
    expect(pointInShape([0, 8.5], grown)).toBe('inside');
  });

  it('shrinks a disc into a smaller disc and a thin one into nothing', () => {
    const shrunk = shapeArea(offset(disc([0, 0], 10), -4, 'round'));
    expect(shrunk).toBeLessThanOrEqual(Math.PI * 36);
    expect(shrunk).toBeGreaterThan(Math.PI * (6 - 2 * ARC_TOLERANCE_MM) ** 2);
    expect(offset(disc([0, 0], 10), -10.5, 'round')).toEqual([]);
  });

  it('unites, subtracts and intersects overlapping squares', () => {
    // [0, 10]² and [5, 15]² overlap in a 5 × 5 square.
    const a = square(0, 0, 10);
    const b = square(5, 5, 10);
    expect(shapeArea(union(a, b))).toBeCloseTo(175, 6);
    expect(shapeArea(difference(a, b))).toBeCloseTo(75, 6);
    expect(shapeArea(intersection(a, b))).toBeCloseTo(25, 6);
    expect(intersection(a, square(20, 20, 5))).toEqual([]);
  });

  it('leaves no concave corner of two touching squares sharper than its radius', () => {
    // An L of a 10 mm square against a 20 mm one: one concave corner at (10, 10).
    const shape = roundedUnion([square(0, 0, 10), square(10, 0, 20)], 4);
    expect(shape).toHaveLength(1);
    const outline = shape[0]!;
    expect(signedArea(outline)).toBeGreaterThan(0);
    // A sharp corner would turn by a quarter turn at one point; a fillet of
    // radius 4 turns by at most one arc-tolerance step at each of its points.
    let concave = 0;
    outline.forEach((p, i) => {
      const prev = outline[(i - 1 + outline.length) % outline.length]!;
      const next = outline[(i + 1) % outline.length]!;
      const a: Vec = [p[0] - prev[0], p[1] - prev[1]];
      const b: Vec = [next[0] - p[0], next[1] - p[1]];
      const turn = Math.atan2(a[0] * b[1] - a[1] * b[0], a[0] * b[0] + a[1] * b[1]);
      if (turn < 0) {
        concave++;
        expect(-turn).toBeLessThan(2 * Math.acos(1 - ARC_TOLERANCE_MM / 4) + 0.02);
      }
    });
    expect(concave).toBeGreaterThan(2);
    // The fillet's middle stands r(√2 − 1) off the old corner.
    const gap = Math.min(...outline.map((p) => Math.hypot(p[0] - 10, p[1] - 10)));
    expect(gap).toBeGreaterThan(4 * (Math.SQRT2 - 1) - 0.1);
    // Convex corners are rounded too: none of the square's corners survive.
    expect(outline.some((p) => p[0] === 0 && p[1] === 0)).toBe(false);
  });

  it('drops short polygons and turns clockwise ones round', () => {
    const cw: Vec[] = [
      [0, 0],
      [0, 1],
      [1, 0],
    ];
    const out = normalise([cw, [[0, 0]]]);
    expect(out).toHaveLength(1);
    expect(signedArea(out[0]!)).toBeCloseTo(0.5);
  });

  it('thickens an open path with flat or round ends', () => {
    const path: Vec[] = [
      [0, 0],
      [10, 0],
    ];
    expect(shapeArea(thickLine(path, 2, 'butt'))).toBeCloseTo(40, 6);
    expect(shapeArea(thickLine(path, 2, 'round'))).toBeCloseTo(40 + Math.PI * 4, 0);
  });

  it.each([
    ['inside', [5, 5], 'inside'],
    ['on an edge', [10, 5], 'on'],
    ['outside', [11, 5], 'outside'],
    ['in a hole', [5, 5], 'outside', square(4, 4, 2).map((p) => [...p].reverse())],
  ] as [string, Vec, string, Shape?][])('places a point %s', (_name, p, where, hole = []) => {
    expect(pointInShape(p, [...square(0, 0, 10), ...hole])).toBe(where);
  });
});

describe('fillet', () => {
  it.each([
    // radius, turn (deg), segments = max(2, ceil(|turn| / acos(1 − 0.05 / max(r, 0.05))))
    [4, 90, 10],
    [1, 90, 5],
    [10, 30, 6],
    [4, -90, 10],
    [0.02, 90, 2],
  ])('cuts an arc of radius %d turning %d° into %d segments', (r, turn, segments) => {
    expect(filletSegments(r, (turn * Math.PI) / 180)).toBe(segments);
  });

  it('replaces a right-angle corner by an arc of the radius', () => {
    const out = fillet(
      [
        [-20, 0],
        [0, 0],
        [0, 20],
      ],
      4,
      false,
    );
    // The open ends stay; the corner becomes 10 segments (11 points).
    expect(out).toHaveLength(13);
    expect(out[0]).toEqual([-20, 0]);
    expect(out[12]).toEqual([0, 20]);
    expect(out[1]![0]).toBeCloseTo(-4);
    expect(out[11]![1]).toBeCloseTo(4);
    for (const p of out.slice(1, 12)) expect(Math.hypot(p[0] + 4, p[1] - 4)).toBeCloseTo(4, 9);
  });

  it('shrinks the radius to half the shorter edge and keeps straight and reversed corners', () => {
    const out = fillet(
      [
        [-2, 0],
        [0, 0],
        [0, 2],
      ],
      4,
      false,
    );
    // Tangent points at half of each 2 mm edge: radius 1.
    expect(out[1]![0]).toBeCloseTo(-1);
    expect(out[out.length - 2]![1]).toBeCloseTo(1);
    const straight: Vec[] = [
      [0, 0],
      [5, 0.001],
      [10, 0],
    ];
    expect(fillet(straight, 4, false)).toEqual(straight);
    const reversal: Vec[] = [
      [0, 0],
      [10, 0],
      [0, 0.001],
    ];
    expect(fillet(reversal, 4, false)).toEqual(reversal);
  });

  it('rounds every corner of a closed polyline', () => {
    const out = fillet(square(0, 0, 20)[0]!, 4, true);
    expect(out).toHaveLength(4 * 11);
    expect(signedArea(out)).toBeCloseTo(400 - (4 - Math.PI) * 16, 0);
  });
});

describe('path data', () => {
  it.each([
    ['a point as x and negated y', [[[10, 10], [20, 10], [20, 20]]], 'M 10.00 -10.00 L 20.00 -10.00 L 20.00 -20.00 Z'],
    ['y = 0 without a sign', [[[0, 0], [-0.001, -0.004], [1.005, 0.001]]], 'M 0.00 0.00 L 0.00 0.00 L 1.00 0.00 Z'],
    ['numbers rounded to hundredths', [[[0.126, -2.674], [1, 1], [-2, 2]]], 'M 0.13 2.67 L 1.00 -1.00 L -2.00 -2.00 Z'],
    ['no polygon under three points', [[[1, 1], [2, 2]]], ''],
    ['no polygon with a non-finite point', [[[1, 1], [Number.NaN, 2], [3, 3]]], ''],
  ] as [string, Shape, string][])('writes %s', (_name, shape, text) => {
    expect(shapePath(shape)).toBe(text);
  });

  it('never writes "-0.00", NaN or infinity', () => {
    const values = [-0, -0.004, -0.005, 0.004, -1e-12];
    for (const v of values) expect(fixed2(v)).not.toBe('-0.00');
    expect(fixed2(-0.006)).toBe('-0.01');
    expect(short2(-0.004)).toBe('0');
    expect(short2(12.5)).toBe('12.5');
    const text = shapePath([
      [
        [-0.001, 0],
        [5, -0.002],
        [5, 5],
      ],
      [
        [0, 0],
        [Number.POSITIVE_INFINITY, 0],
        [1, 1],
      ],
    ]);
    expect(text).not.toMatch(/-0\.00|NaN|Infinity/);
  });

  it('writes rings with lines, cubics and arcs, the large-arc flag past half a turn', () => {
    const text = ringsPath([
      {
        start: [0, -5],
        segments: [[[10, -5]], [[12, -4], [12, 4], [10, 5]], { to: [10, -5], center: [10, 0], sweep: 1 }],
      },
      { start: [5, 0], segments: [{ to: [5, 0.5], center: [4, 0.25], sweep: 1 }] },
    ]);
    expect(text).toBe(
      'M 0 -5 L 10 -5 C 12 -4 12 4 10 5 A 5 5 0 0 1 10 -5 Z M 5 0 A 1.03 1.03 0 0 1 5 0.5 Z',
    );
    expect(ringsPath([{ start: [0, 0], segments: [{ to: [0, 2], center: [0, 1], sweep: 0 }, { to: [0, 0], center: [0, 1], sweep: 0 }] }])).toBe(
      'M 0 0 A 1 1 0 0 0 0 2 A 1 1 0 0 0 0 0 Z',
    );
  });
});

describe('primitives and pivots', () => {
  it('flattens a butt end of a tube chain and rounds the other', () => {
    const tube = tubeChain(
      [
        { center: [0, 0], radius: 5 },
        { center: [20, 0], radius: 5 },
      ],
      { start: 'butt' },
    );
    expect(bounds(tube)).toEqual([0, -5, 25, 5]);
    const exact = 200 + (Math.PI * 25) / 2;
    expect(shapeArea(tube)).toBeLessThanOrEqual(exact);
    expect(shapeArea(tube)).toBeGreaterThan(exact - Math.PI * 5 * ARC_TOLERANCE_MM);
    // Circles closer than 0.001 mm are one circle: a disc.
    const one = tubeChain([
      { center: [0, 0], radius: 5 },
      { center: [0.0005, 0], radius: 5 },
    ]);
    expect(shapeArea(one)).toBeGreaterThan(Math.PI * 25 - 2 * Math.PI * 5 * ARC_TOLERANCE_MM);
  });

  it('makes a band halfWidth either side of its segment', () => {
    expect(shapeArea(band([0, 0], [0, 10], 3))).toBeCloseTo(60, 9);
    expect(bounds(band([0, 0], [0, 10], 3))).toEqual([-3, 0, 3, 10]);
  });

  it('keeps the larger of two pivots within 0.5 mm and finds pivots by position', () => {
    const pivots = [
      { point: [0, 0] as Vec, diameter: 20 },
      { point: [0.4, 0] as Vec, diameter: 35 },
      { point: [1, 0] as Vec, diameter: 20 },
      { point: [Number.NaN, 0] as Vec, diameter: 40 },
    ];
    const kept = dedupePivots(pivots);
    expect(kept.map((p) => p.point)).toEqual([[0.4, 0], [1, 0]]);
    expect(pivotAt(pivots, [0.1, 0])?.diameter).toBe(35);
    expect(pivotAt(pivots, [5, 0])).toBeUndefined();
  });

  it('finds the farthest pair, the first found on a tie', () => {
    const p = (x: number, y: number) => ({ point: [x, y] as Vec, diameter: 20 });
    const pivots = [p(0, 0), p(10, 0), p(0, 10), p(10, 10)];
    const pair = farthestPair(pivots)!;
    expect(pair.map((x) => x.point)).toEqual([[0, 0], [10, 10]]);
    expect(farthestPair([p(0, 0)])).toBeNull();
  });
});
