import { describe, expect, it } from 'vitest';
import {
  clamp,
  commonTangent,
  convexHull,
  cosDeg,
  directionAngle,
  distance,
  pitchRadius,
  pointLineDistance,
  pointTowards,
  sinDeg,
  teethFromRadius,
  type Point,
} from './geometry';

describe('plane geometry', () => {
  it.each([
    [[0, 0], [0, 1], Math.PI / 2],
    [[0, 0], [0, -1], -Math.PI / 2],
    [[3, 4], [3, 4], 0],
    [[0, 0], [-1, 0], Math.PI],
    [[1, 1], [2, 0], -Math.PI / 4],
  ])('directionAngle(%j, %j)', (a, b, angle) => {
    expect(directionAngle(a, b)).toBeCloseTo(angle, 12);
  });

  it('measures distances and moves towards a point', () => {
    expect(distance([0, 0], [3, 4])).toBe(5);
    expect(pointTowards([1, 1], [4, 5], 10)).toEqual([7, 9]);
    expect(pointTowards([1, 1], [1, 1], 10)).toEqual([1, 1]);
  });

  it('gives sprocket pitch radii and back', () => {
    expect(pitchRadius(32)).toBeCloseTo(64.78, 2);
    expect(teethFromRadius(pitchRadius(32))).toBeCloseTo(32, 9);
    expect(teethFromRadius(6.35)).toBe(2);
    expect(teethFromRadius(1)).toBe(2);
  });

  it('puts the common tangent of equal circles straight above both centres', () => {
    const [p1, p2] = commonTangent([0, 0], [100, 0], 20, 20);
    expect(p1[0]).toBeCloseTo(0, 12);
    expect(p1[1]).toBeCloseTo(20, 12);
    expect(p2[0]).toBeCloseTo(100, 12);
    expect(p2[1]).toBeCloseTo(20, 12);
  });

  it('touches both circles at right angles for unequal radii', () => {
    const c1: Point = [0, 0];
    const c2: Point = [150, -30];
    const [p1, p2] = commonTangent(c1, c2, 40, 15);
    expect(distance(p1, c1)).toBeCloseTo(40, 9);
    expect(distance(p2, c2)).toBeCloseTo(15, 9);
    const t: Point = [p2[0] - p1[0], p2[1] - p1[1]];
    expect(t[0] * (p1[0] - c1[0]) + t[1] * (p1[1] - c1[1])).toBeCloseTo(0, 9);
    expect(t[0] * (p2[0] - c2[0]) + t[1] * (p2[1] - c2[1])).toBeCloseTo(0, 9);
  });

  it.each([
    [[0, 0], [1, 0], [5, 5], true, Math.hypot(4, 5)],
    [[0, 0], [1, 0], [5, 5], false, 5],
    [[1, 0], [0, 0], [-3, 4], true, 5],
    [[0, 0], [10, 0], [5, -2], true, 2],
    [[2, 2], [2, 2], [5, 6], false, 5],
  ])('pointLineDistance(%j, %j, %j, clamped %s)', (a, b, p, clamped, d) => {
    expect(pointLineDistance(a, b, p, clamped)).toBeCloseTo(d, 12);
  });

  it('drops a point inside the triangle from the hull', () => {
    const hull = convexHull([
      [0, 0],
      [10, 0],
      [3, 2],
      [5, 10],
    ]);
    expect(hull).toEqual([
      [0, 0],
      [10, 0],
      [5, 10],
    ]);
  });

  it('drops duplicates and collinear points from the hull', () => {
    const hull = convexHull([
      [0, 0],
      [5, 0],
      [10, 0],
      [10, 10],
      [10, 10],
      [0, 10],
    ]);
    expect(hull).toEqual([
      [0, 0],
      [10, 0],
      [10, 10],
      [0, 10],
    ]);
  });

  it('works in degrees and clamps', () => {
    expect(sinDeg(30)).toBeCloseTo(0.5, 12);
    expect(cosDeg(60)).toBeCloseTo(0.5, 12);
    expect(clamp(5, 0, 3)).toBe(3);
    expect(clamp(-1, 0, 3)).toBe(0);
  });
});
