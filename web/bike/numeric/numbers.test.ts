import { describe, expect, it, vi } from 'vitest';
import { cumulativeTrapezoid, dot, nearestIndex, range, roundFixed, roundTo, transpose, zipWith } from './numbers';

describe('rounding', () => {
  it.each([
    [2.345, 2, 2.35],
    [-2.5, 0, -2],
    [2.5, 0, 3],
    [-2.345, 2, -2.34],
    [1.005, 2, 1.01],
    [1234.5678, -2, 1200],
    [1e-7, 3, 0],
    [0.1 + 0.2, 1, 0.3],
  ])('roundTo(%s, %s) is %s', (v, d, expected) => {
    expect(roundTo(v, d)).toBe(expected);
  });

  it('leaves non-finite values alone', () => {
    expect(roundTo(NaN, 2)).toBeNaN();
    expect(roundTo(Infinity, 2)).toBe(Infinity);
  });

  it('rounds through text', () => {
    expect(roundFixed(1.23456, 2)).toBe(1.23);
    expect(roundFixed('7.25', 1)).toBe(7.3);
  });
});

describe('lists', () => {
  it('builds ranges without drift', () => {
    const r = range([0, 1], 0.1, 1);
    expect(r).toHaveLength(11);
    expect(r[0]).toBe(0);
    expect(r[3]).toBe(0.3);
    expect(r[10]).toBe(1);
    expect(range([0, 1], 0.3)).toHaveLength(4);
    expect(range([0, 1], 0)).toEqual([]);
  });

  it('transposes, zips and finds the nearest value', () => {
    expect(transpose([[1, 2, 3], [4, 5, 6]])).toEqual([[1, 4], [2, 5], [3, 6]]);
    expect(transpose([])).toEqual([]);
    expect(transpose([[]])).toEqual([]);
    expect(zipWith([1, 2], [3, 4], (a, b) => a * b)).toEqual([3, 8]);
    expect(zipWith([1, 2, 3], [3, 4], (a, b) => a + (b ?? 0))).toEqual([4, 6, 3]);
    expect(() => zipWith([1], [3, 4], (a, b) => a + b)).toThrow('Vectors must be of equal length');
    expect(nearestIndex([1, 3, 5, 3], 4)).toBe(1);
    expect(nearestIndex([], 4)).toBe(-1);
    expect(nearestIndex([0, 10, 20], 5)).toBe(0);
    expect(nearestIndex([0, 10, 20], 16)).toBe(2);
  });

  it('multiplies vectors', () => {
    expect(dot([1, 2, 3], [4, 5, 6])).toBe(32);
    expect(() => dot([1], [1, 2])).toThrow('Vectors must be the same length for a dot product');
  });

  it('integrates by trapezoids', () => {
    expect(cumulativeTrapezoid([0, 1, 2, 4], [0, 2, 4, 8])).toEqual([0, 1, 4, 16]);
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(cumulativeTrapezoid([0, 1, 2], [1, 1])).toEqual([0, 1]);
    expect(spy).toHaveBeenCalledWith('Vectors must be of equal length');
    spy.mockRestore();
  });
});
