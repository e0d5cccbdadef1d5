import { describe, expect, it } from 'vitest';
import { readShockOutline, SHOCK_OUTLINES, zoneDisplacement, type ShockOutline } from '@/bike/catalogues';
import fallback from './data/fallback-shock.json';
import {
  coilAxial,
  coilProfile,
  FALLBACK_BODY_PATH,
  fallbackShockEnd,
  sensorBars,
  shockBody,
  shockPlacement,
  springCoil,
} from './';

/** A one-part outline traced at 200 × 50: a 100 mm bar with round ends, and one zone. */
function outline(zone: { from: number; to: number; k: { L: number; S: number; travel: number } }): ShockOutline {
  return readShockOutline({
    version: 1,
    name: 'test bar',
    reference: { eyeToEye: 200, stroke: 50 },
    parts: [
      {
        id: 'body',
        name: 'Body',
        anchor: 'body',
        z: 1,
        when: {},
        rings: [
          {
            start: [0, -5],
            segments: [[[100, -5]], { to: [100, 5], center: [100, 0], sweep: 1 }, [[0, 5]], { to: [0, -5], center: [0, 0], sweep: 1 }],
          },
        ],
        path: '',
        stretch: [zone],
      },
      { id: 'long-only', name: 'Long', anchor: 'shaft', z: 0, when: { eyeToEye: { min: 210 } }, rings: [], path: '', stretch: [] },
    ],
  });
}

describe('stretch zones', () => {
  const zone = { from: 40, to: 60, k: { L: 0.5, S: 2, travel: -1 } };
  const ref = { eyeToEye: 200, stroke: 50 };

  it.each([
    // ΔE, ΔS, travel → amount = 0.5·ΔE + 2·ΔS − travel, at least −(to − from) = −20
    [20, 0, 0, 10],
    [0, 5, 0, 10],
    [10, 5, 3, 12],
    [-100, 0, 0, -20],
    [0, 0, 30, -20],
  ])('moves a point past the zone by the amount (ΔE %d, ΔS %d, travel %d)', (dE, dS, travel, amount) => {
    const target = { eyeToEye: 200 + dE, stroke: 50 + dS, travel };
    expect(zoneDisplacement(70, [zone], ref, target)).toBeCloseTo(amount, 9);
    expect(zoneDisplacement(50, [zone], ref, target)).toBeCloseTo(amount / 2, 9);
    expect(zoneDisplacement(40, [zone], ref, target)).toBe(0);
  });

  it('moves everything beyond a zone of no width', () => {
    const step = { from: 50, to: 50, k: { L: 1, S: 0, travel: 0 } };
    expect(zoneDisplacement(50.001, [step], ref, { eyeToEye: 210, stroke: 50 })).toBe(10);
    expect(zoneDisplacement(50, [step], ref, { eyeToEye: 210, stroke: 50 })).toBe(0);
  });

  it('stretches a traced part, moving arcs rigidly with their midpoint', () => {
    const o = outline({ from: 40, to: 60, k: { L: 0.5, S: 0, travel: 0 } });
    const part = shockBody(o, 220, 50).find((p) => p.id === 'body');
    // The right end's arc (midpoint x 105) moves 10 mm whole; the left one stays.
    expect(part!.path).toBe('M 0 -5 L 110 -5 A 5 5 0 0 1 110 5 L 0 5 A 5 5 0 0 1 0 -5 Z');
    // Within a zone (80 to 120, 20 mm) points move by their own share and an
    // arc's centre by its midpoint's (x 105: 12.5 mm); the radius is read
    // from the arc's start.
    const mid = outline({ from: 80, to: 120, k: { L: 1, S: 0, travel: 0 } });
    expect(shockBody(mid, 220, 50).find((p) => p.id === 'body')!.path).toBe('M 0 -5 L 110 -5 A 5.59 5.59 0 1 1 110 5 L 0 5 A 5 5 0 0 1 0 -5 Z');
  });

  it('draws the parts a size admits, lowest z first', () => {
    const o = outline({ from: 40, to: 60, k: { L: 0, S: 0, travel: 0 } });
    expect(shockBody(o, 210, 50).map((p) => [p.id, p.anchor])).toEqual([
      ['long-only', 'shaft'],
      ['body', 'body'],
    ]);
    expect(shockBody(o, 209.9, 50).map((p) => p.id)).toEqual(['body']);
  });

  it('writes catalogue parts with at most two decimals and no negative zero', () => {
    for (const o of SHOCK_OUTLINES.slice(0, 4)) {
      for (const part of shockBody(o, o.reference.eyeToEye + 7.777, o.reference.stroke)) {
        expect(part.path).toMatch(/^M /);
        expect(part.path).not.toMatch(/-0(?![.\d])|\.\d{3}|NaN|Infinity/);
      }
    }
  });
});

/** End points and control points of M, L, C and A commands. */
function pathPoints(path: string): [number, number][] {
  const tokens = path.split(' ');
  const out: [number, number][] = [];
  const take = (i: number) => out.push([Number(tokens[i]), Number(tokens[i + 1])]);
  for (let i = 0; i < tokens.length; i++) {
    const t = tokens[i];
    if (t === 'M' || t === 'L') take(i + 1);
    else if (t === 'C') [1, 3, 5].forEach((k) => take(i + k));
    else if (t === 'A') take(i + 6);
  }
  return out;
}

describe('spring coil', () => {
  const spring = { od: 55, wire: 8, targetPitch: 24, bodySeat: 49.7, shaftSeat: 28.2 };

  it('spaces turns evenly when they stand two wires apart', () => {
    const p = coilProfile(spring, 230, 215);
    // Free length 152.1 → ((152.1 − 8) / 24 + 1) = 7.00 turns; span 215 − 28.2 − 4 − 53.7 = 129.1.
    expect(p).toMatchObject({ turns: 7, start: 53.7, isBound: false });
    expect(p.span).toBeCloseTo(129.1, 9);
    expect(p.pitch).toBeCloseTo(129.1 / 6, 9);
    expect(coilAxial(p, p.drawn)).toBeCloseTo(p.span, 9);
  });

  it('closes the ends of a compressed coil and binds it when turns touch', () => {
    const p = coilProfile(spring, 230, 160);
    // span 74.1, 7 turns: even spacing 12.35 is under 2 × wire, so the ends close.
    const pitch = (74.1 - 16) / 5;
    expect(p.pitch).toBeCloseTo(pitch, 9);
    expect(p.endPitch).toBeCloseTo(16 - pitch, 9);
    expect(p.isBound).toBe(false);
    expect(coilAxial(p, 1)).toBeCloseTo(8, 9);
    expect(coilAxial(p, p.drawn)).toBeCloseTo(74.1, 9);
    expect(coilProfile(spring, 230, 140).isBound).toBe(true);
    // Too short even for the closed ends: the middle turns stack.
    const stacked = coilProfile(spring, 230, 100);
    expect(stacked).toMatchObject({ pitch: 0, isBound: true });
    expect(stacked.endPitch).toBeCloseTo(stacked.span, 9);
  });

  it('draws front and back halves between the seats, memoised by size', () => {
    const o: ShockOutline = structuredClone(SHOCK_OUTLINES.find((x) => x.spring)!);
    const coil = springCoil(o, 230, 215.004)!;
    expect(springCoil(o, 230, 215)).toBe(coil);
    expect(coil.front.match(/M /g)).toHaveLength(6);
    expect(coil.back.match(/M /g)).toHaveLength(6);
    expect(coil.front).toMatch(/ C .* A /);
    expect(coil.front + coil.back).not.toMatch(/NaN|Infinity|-0(?![.\d])/);
    // Every point lies between the seats and within the coil's diameter.
    const points = pathPoints(`${coil.front} ${coil.back}`);
    expect(Math.min(...points.map((p) => p[0]))).toBeGreaterThan(49.7 - 0.01);
    expect(Math.max(...points.map((p) => p[0]))).toBeLessThan(215 - 28.2 + 0.01);
    expect(Math.max(...points.map((p) => Math.abs(p[1])))).toBeLessThan(55 / 2 + 0.01);
    expect(springCoil({ ...o, spring: null }, 230, 215)).toBeNull();
  });
});

describe('fallback shock and sensor', () => {
  it('has a body silhouette of the stated extent about the body eye', () => {
    expect(fallback.note).toMatch(/drawn by the project.*not traced from a part/i);
    const numbers = [...FALLBACK_BODY_PATH.matchAll(/-?[\d.]+ -?[\d.]+(?= [LAZ]|$| M)/g)].map((m) => m[0].split(' ').map(Number));
    expect(numbers.length).toBeGreaterThan(10);
    // Extremes: the eye's left arc reaches −17.69; the rest are corners of the outline.
    const xs = numbers.map((p) => p[0]!);
    const ys = numbers.map((p) => p[1]!);
    expect(Math.max(...xs)).toBe(124.05);
    expect(Math.min(...ys)).toBe(-60.22);
    expect(Math.max(...ys)).toBe(26.58);
    expect(FALLBACK_BODY_PATH).toContain('M 0 17.69 A 17.69 17.69 0 0 1 0 -17.69');
  });

  it.each([
    ['no extension', 0, false, 0, 104.5],
    ['an extension', 15, false, 0, 119.5],
    ['a pull shock', 15, true, 50, 169.5],
    ['a negative length', -20, false, 0, 104.5],
  ])('draws the end shape with %s', (_name, extension, pull, stroke, far) => {
    const path = fallbackShockEnd(extension, pull, stroke);
    expect(path).toBe(
      `M 0 -10 L 10 -10 A 4.5 4.5 0 0 0 14.5 -14.5 L ${far} -14.5 L ${far} 14.5 L 14.5 14.5 A 4.5 4.5 0 0 0 10 10 L 0 10 A 10 10 0 0 1 0 -10 Z`,
    );
  });

  it('places body parts at the body eye and shaft parts turned round at the other', () => {
    const p = shockPlacement([0, 0], [0, 200])!;
    expect(p.body).toEqual({ point: [0, 0], rotation: Math.PI / 2 });
    expect(p.shaft.point).toEqual([0, 200]);
    expect(p.shaft.rotation).toBeCloseTo((3 * Math.PI) / 2);
  });

  it('draws the sensor body and shaft bars', () => {
    const bars = sensorBars([0, 0], [100, 0], 120, 40)!;
    expect(bars.body).toEqual({ point: [0, 0], rotation: 0, path: 'M 0.00 7.50 L 80.00 7.50 L 80.00 -7.50 L 0.00 -7.50 Z' });
    expect(bars.shaft.point).toEqual([100, 0]);
    expect(bars.shaft.rotation).toBeCloseTo(Math.PI);
    expect(bars.shaft.path).toBe('M 0.00 3.50 L 44.00 3.50 L 44.00 -3.50 L 0.00 -3.50 Z');
    expect(sensorBars([0, 0], [100, 0], 30, 40)!.body.path).toBe('');
  });
});
