import { describe, expect, it } from 'vitest';
import {
  cubicSpline,
  derivative,
  fornbergWeights,
  leastSquaresQR,
  polyFit,
  resampleLinear,
  resampleSpline,
} from './curves';
import { range } from './numbers';

describe('cubic spline', () => {
  it('passes through its knots and is exact for straight lines', () => {
    const xs = [0, 1, 2.5, 4, 7];
    const spline = cubicSpline(xs, xs.map((x) => 3 * x - 2));
    for (const x of [0, 0.3, 1, 2.2, 5, 7]) expect(spline.at(x)).toBeCloseTo(3 * x - 2, 12);
    const ys = [1, -2, 5, 0, 3];
    const s2 = cubicSpline(xs, ys);
    xs.forEach((x, i) => expect(s2.at(x)).toBeCloseTo(ys[i]!, 12));
  });

  it('follows a smooth function closely on a fine grid', () => {
    const xs = range([0, Math.PI], Math.PI / 40);
    const s = cubicSpline(xs, xs.map(Math.sin));
    for (const x of [0.5, 1, 1.5, 2, 2.5]) expect(s.at(x)).toBeCloseTo(Math.sin(x), 5);
  });

  it('uses the first interval below the first knot and gives NaN beyond the last', () => {
    const s = cubicSpline([0, 1, 2], [0, 1, 0]);
    expect(Number.isFinite(s.at(-0.5))).toBe(true);
    expect(s.at(2.0001)).toBeNaN();
  });
});

describe('resampling', () => {
  it('resamples a spline on the inner grid of the step', () => {
    const r = resampleSpline([0.03, 1, 1.97], [0, 1, 2], 0.1, { xPrecision: 2, yPrecision: 6 });
    expect(r.x[0]).toBe(0.1);
    expect(r.x[r.x.length - 1]).toBe(1.9);
    expect(r.x).toHaveLength(19);
    expect(r.y[9]).toBeCloseTo(1, 6);
  });

  it('replaces NaN past the data and refuses missing xs', () => {
    const r = resampleSpline([0, 1], [0, 1], 0.5, { start: 0, end: 2, replaceNaNWith: -1 });
    expect(r.y).toEqual([0, 0.5, 1, -1, -1]);
    expect(() => resampleSpline([], [], 0.1)).toThrow('xs must be an array of numbers');
  });

  it('interpolates straight lines and extrapolates the last segment', () => {
    const r = resampleLinear([0, 1, 2], [0, 10, 30], 0.5, { end: 3 });
    expect(r.x).toEqual([0, 0.5, 1, 1.5, 2, 2.5, 3]);
    expect(r.y).toEqual([0, 5, 10, 20, 30, 40, 50]);
    expect(resampleLinear([1], [1], 0.5)).toEqual({ x: [], y: [] });
  });
});

describe('derivatives', () => {
  it('differentiates x² with five-point ends and central inside', () => {
    const xs = [0, 1, 2, 3, 4, 5];
    const d = derivative(xs, xs.map((x) => x * x));
    [0, 2, 4, 6, 8, 10].forEach((v, i) => expect(d[i]).toBeCloseTo(v, 10));
  });

  it('is exact at the ends for quartics on uneven nodes', () => {
    const xs = [0, 0.4, 1.1, 1.5, 2.3, 3, 3.2];
    const f = (x: number) => x ** 4 - 2 * x ** 3 + x;
    const df = (x: number) => 4 * x ** 3 - 6 * x ** 2 + 1;
    const d = derivative(xs, xs.map(f));
    expect(d[0]).toBeCloseTo(df(0), 9);
    expect(d[6]).toBeCloseTo(df(3.2), 9);
  });

  it('gives NaN at the ends with fewer than five samples', () => {
    const d = derivative([0, 1, 2, 3], [0, 1, 4, 9]);
    expect(d[0]).toBeNaN();
    expect(d[3]).toBeNaN();
    expect(d[1]).toBe(2);
  });

  it('reproduces the textbook stencils', () => {
    const w = fornbergWeights(0, [-2, -1, 0, 1, 2], 1);
    [1 / 12, -2 / 3, 0, 2 / 3, -1 / 12].forEach((v, i) => expect(w[i]).toBeCloseTo(v, 12));
    const w2 = fornbergWeights(0, [-1, 0, 1], 2);
    [1, -2, 1].forEach((v, i) => expect(w2[i]).toBeCloseTo(v, 12));
  });
});

describe('least-squares polynomial', () => {
  it('recovers a degree-16 polynomial over 160 mm of travel exactly', () => {
    // A smooth leverage-like curve that is itself a polynomial of degree 16:
    // the least-squares fit of that degree must give it back.
    const xs = range([0, 160], 0.5);
    const t = (x: number) => (x - 80) / 80;
    const truth = (x: number) => 2.8 - 0.6 * t(x) + 0.25 * t(x) ** 2 - 0.05 * t(x) ** 5 + 0.02 * t(x) ** 16;
    const fit = polyFit(xs, xs.map(truth), 16);
    let worst = 0;
    xs.forEach((x, i) => (worst = Math.max(worst, Math.abs(fit[i]! - truth(x)))));
    expect(worst).toBeLessThan(1e-9);
  });

  it('smooths noise towards the underlying curve', () => {
    const xs = range([0, 160], 1);
    const truth = (x: number) => 3 - x / 100 + Math.sin(x / 40) * 0.2;
    let seed = 1;
    const noise = () => ((seed = (seed * 16807) % 2147483647) / 2147483647 - 0.5) * 0.02;
    const fit = polyFit(xs, xs.map((x) => truth(x) + noise()), 16);
    xs.forEach((x, i) => expect(Math.abs(fit[i]! - truth(x))).toBeLessThan(0.01));
  });

  it('gives the least-squares line through scattered points', () => {
    const xs = [0, 1, 2, 3];
    const ys = [1, 3, 5, 10];
    const fit = polyFit(xs, ys, 1, [0, 10]);
    // slope = (n Σxy − ΣxΣy) / (n Σx² − (Σx)²) = (4·43 − 6·19) / (4·14 − 36) = 58 / 20
    const slope = 2.9;
    const intercept = (19 - slope * 6) / 4;
    expect(fit[0]).toBeCloseTo(intercept, 12);
    expect(fit[1]).toBeCloseTo(intercept + 10 * slope, 12);
  });

  // The reflections run four columns at a time; every coefficient must be
  // the one-column-at-a-time Householder QR's to the last bit.
  it('solves exactly as the column-by-column Householder QR', () => {
    function reference(cols: Float64Array[], b: Float64Array, m: number, n: number): Float64Array {
      const perm = Array.from({ length: n }, (_, j) => j);
      const norms = cols.map((col) => col.reduce((s, v) => s + v * v, 0));
      const diag = new Float64Array(Math.min(m, n));
      let rank = 0;
      let firstNorm = 0;
      for (let k = 0; k < Math.min(m, n); k++) {
        let best = k;
        for (let j = k + 1; j < n; j++) if (norms[j]! > norms[best]!) best = j;
        [cols[k], cols[best]] = [cols[best]!, cols[k]!];
        [norms[k], norms[best]] = [norms[best]!, norms[k]!];
        [perm[k], perm[best]] = [perm[best]!, perm[k]!];
        const v = cols[k]!;
        let alpha = 0;
        for (let i = k; i < m; i++) alpha += v[i]! * v[i]!;
        alpha = Math.sqrt(alpha);
        if (k === 0) firstNorm = alpha;
        if (alpha === 0 || alpha <= 1e-13 * firstNorm) break;
        if (v[k]! > 0) alpha = -alpha;
        v[k] = v[k]! - alpha;
        let vv = 0;
        for (let i = k; i < m; i++) vv += v[i]! * v[i]!;
        for (const x of [...cols.slice(k + 1), b]) {
          let s = 0;
          for (let i = k; i < m; i++) s += v[i]! * x[i]!;
          for (let i = k; i < m; i++) x[i] = x[i]! - ((2 * s) / vv) * v[i]!;
        }
        for (let j = k + 1; j < n; j++) norms[j] = norms[j]! - cols[j]![k]! * cols[j]![k]!;
        diag[k] = alpha;
        rank = k + 1;
      }
      const c = new Float64Array(n);
      for (let k = rank - 1; k >= 0; k--) {
        let s = b[k]!;
        for (let j = k + 1; j < rank; j++) s -= cols[j]![k]! * c[j]!;
        c[k] = s / diag[k]!;
      }
      const out = new Float64Array(n);
      for (let k = 0; k < n; k++) out[perm[k]!] = c[k]!;
      return out;
    }
    let seed = 7;
    const random = () => (seed = (seed * 16807) % 2147483647) / 2147483647 - 0.5;
    // A long random system, a rank-deficient one (two equal columns) and more columns than rows.
    for (const [m, n, twin] of [
      [2000, 21, false],
      [300, 9, true],
      [5, 8, false],
    ] as const) {
      const cols = Array.from({ length: n }, () => Float64Array.from({ length: m }, random));
      if (twin) cols[5]!.set(cols[2]!);
      const b = Float64Array.from({ length: m }, random);
      const packed = new Float64Array(m * n);
      cols.forEach((col, j) => packed.set(col, j * m));
      const solved = leastSquaresQR(packed, b.slice(), m, n);
      const expected = reference(cols, b, m, n);
      expect(Array.from(solved)).toEqual(Array.from(expected));
    }
  });

  it('counts absent ys as 0 and lowers the degree to what the points determine', () => {
    expect(polyFit([0, 1, 2], [2, null, 2], 2, [1])[0]).toBeCloseTo(0, 12);
    expect(polyFit([5, 5, 5], [1, 2, 3], 4, [0, 9])).toEqual([2, 2]);
    expect(polyFit([], [], 3, [1])[0]).toBeNaN();
  });
});
