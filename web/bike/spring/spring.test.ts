import { describe, expect, it } from 'vitest';
import { readBike, type BikeDefinition } from '../schema';
import { range } from '../numeric';
import {
  RateType,
  SPRING_SPACING_MESSAGE,
  SPRING_VALUES_MESSAGE,
  SpringType,
  applySpringModel,
  basisLeverage,
  defaultSpringSettings,
  readSpringModel,
  readSpringModelQuietly,
  readSpringSettingsQuietly,
  springDataSchema,
  type BikeResult,
  type SpringModel,
  type SpringSettings,
} from '.';
import { solveResultOfCurves, type ClientSolveResult } from '../solver/result';

// Rear wheel load of this bike: (1 − (−130 + 430) / 1200) × 800 N = 600 N.
const bike: BikeDefinition = readBike({
  geometry: { cogX: [-130], rc: [430], wheelbase: [1200], riderWeight: [800] },
});
const LOAD = 600;

type Synthetic = ClientSolveResult;

/** A solve result whose leverage is the same at every sample: wheel travel = lev × shock travel. */
function constantLeverage(stroke: number, lev: number, step = 0.5): Synthetic {
  const d = range([0, stroke], step, 1);
  const zeros = d.map(() => 0);
  return solveResultOfCurves({
    d_shock: d,
    d_shockRaw: [...d],
    d_wheel_vert: d.map((x) => x * lev),
    leverage: d.map(() => lev),
    leverage_h: d.map(() => lev),
    wheel_force: zeros,
    wheel_rate: zeros,
    wheel_rate_smooth: zeros,
    energy: zeros,
    spring_force: zeros,
  });
}

function apply(kin: ClientSolveResult | null, settings: Partial<SpringSettings>, spring: SpringModel | null = null) {
  const bikeResult: BikeResult = {
    kinematicData: kin,
    dynamicData: null,
    spring,
    springSettings: { ...defaultSpringSettings(), ...settings },
  };
  return applySpringModel({ bike, bikeResult, leverage: basisLeverage(kin, 'ground') });
}

type SpringCurves = Record<'spring_force' | 'wheel_force' | 'wheel_rate' | 'wheel_rate_smooth' | 'energy', number[]> &
  Record<string, number[]>;
const curves = (r: BikeResult) => r.kinematicData as unknown as SpringCurves;
const last = (list: number[]) => list[list.length - 1]!;

function forceTable(stroke: number, force: (x: number) => number): Record<string, number[]> {
  const out: Record<string, number[]> = {};
  for (const x of range([0, stroke], 0.1, 1)) out[x.toFixed(1)] = [force(x)];
  return out;
}

describe('a linear spring on a constant-leverage bike', () => {
  const kin = constantLeverage(50, 3);

  it('gives the hand-computed wheel rate, energy and sag at a fixed rate', () => {
    const r = apply(kin, { springType: SpringType.SIMPLE_COIL, rateType: RateType.FIXED_RATE, coilRate: 90 });
    const c = curves(r);
    // 90 N/mm at the shock over a leverage of 3 is 10 N/mm at the wheel.
    expect(c.spring_force[40]).toBeCloseTo(20 * 90, 9);
    expect(c.wheel_force[40]).toBeCloseTo(600, 9);
    for (const rate of c.wheel_rate) expect(rate).toBeCloseTo(10, 9);
    for (const rate of c.wheel_rate_smooth) expect(rate).toBeCloseTo(10, 6);
    // ∫ 90 x dx over 0..50 mm = 112,500 N·mm = 112.5 J.
    expect(last(c.energy)).toBeCloseTo(112.5, 9);
    // The 600 N wheel load is carried at 20 mm of 50 mm shock travel, 60 mm of 150 mm at the wheel.
    const s = r.springSettings;
    expect(s.shockSag).toBeCloseTo(0.4, 12);
    expect(s.wheelSag).toBeCloseTo(0.4, 12);
    expect(s.displaySag).toBeCloseTo(0.4, 12);
    expect([s.shockTravel, s.wheelTravel, s.coilRate]).toEqual([50, 150, 90]);
  });

  it.each([
    // 30 % of 50 mm is 15 mm; the 1800 N the shock must hold there needs 120 N/mm.
    ['shock sag 0.3', RateType.SHOCK_SAG, { shockSag: 0.3 }, 120, 0.3, 0.3],
    // 25 % of 150 mm wheel travel is 37.5 mm, 12.5 mm at the shock: 1800 / 12.5 = 144 N/mm.
    ['wheel sag 0.25', RateType.WHEEL_SAG, { wheelSag: 0.25 }, 144, 0.25, 0.25],
  ])('finds the coil rate from a %s target', (_name, rateType, target, rate, shockSag, wheelSag) => {
    const r = apply(kin, { springType: SpringType.SIMPLE_COIL, rateType, ...target });
    expect(r.springSettings.coilRate).toBeCloseTo(rate, 9);
    expect(r.springSettings.shockSag).toBeCloseTo(shockSag, 12);
    expect(r.springSettings.wheelSag).toBeCloseTo(wheelSag, 12);
    expect(r.springSettings.displaySag).toBeCloseTo(rateType === RateType.SHOCK_SAG ? wheelSag : shockSag, 12);
    const c = curves(r);
    kin.d_shockRaw.forEach((x, i) => expect(c.spring_force[i]).toBeCloseTo(x * rate, 9));
  });

  it('keeps a sag target the grid meets within 0.001 and stores one it misses by more', () => {
    // 30 % of 52.3 mm falls at 15.69 mm; the 0.1 mm grid meets it at 15.7 mm = 0.30019.
    const odd = constantLeverage(52.3, 3, 0.1);
    expect(apply(odd, { springType: SpringType.SIMPLE_COIL, shockSag: 0.3 }).springSettings.shockSag).toBe(0.3);
    // The grid runs to the last whole tenth, 52.3 mm itself.
    expect(apply(odd, { springType: SpringType.SIMPLE_COIL, shockSag: 1 }).springSettings.shockSag).toBe(1);
    // On a 2 mm stroke the grid steps 5 %: a 0.33 target is met at 0.35.
    const short = constantLeverage(2, 3, 0.1);
    expect(apply(short, { springType: SpringType.SIMPLE_COIL, shockSag: 0.33 }).springSettings.shockSag).toBe(0.35);
  });

  it('uses the leverage of the page basis', () => {
    const mixed: Synthetic = { ...kin, leverage: kin.leverage.map(() => 2) };
    const settings = { ...defaultSpringSettings(), springType: SpringType.SIMPLE_COIL };
    const result: BikeResult = { kinematicData: mixed, dynamicData: null, spring: null, springSettings: settings };
    const ground = applySpringModel({ bike, bikeResult: result, leverage: basisLeverage(mixed, 'ground') });
    const fixed = applySpringModel({ bike, bikeResult: result, leverage: basisLeverage(mixed, 'static') });
    expect(ground.springSettings.coilRate).toBeCloseTo(LOAD * 3 / 15, 9);
    expect(fixed.springSettings.coilRate).toBeCloseTo(LOAD * 2 / 15, 9);
  });
});

describe('an air spring', () => {
  // A progressive curve measured at 10 bar: F = 500 + 20 x + 0.4 x² N.
  const force = (x: number) => 500 + 20 * x + 0.4 * x * x;
  const spring = readSpringModel({ basePressure: 10, volumeSpacers: ['0'], data: forceTable(55, force) });
  const kin = constantLeverage(50, 3);

  it('scales the curve to the pressure that holds the load and gives a rising rate', () => {
    const r = apply(kin, { springType: SpringType.LOADED, rateType: RateType.SHOCK_SAG, shockSag: 0.3 }, spring);
    // At 15 mm the curve gives 890 N at 10 bar; 1800 N needs 1800 / 890 × 10 bar.
    const pressure = (1800 / force(15)) * 10;
    expect(r.springSettings.airRate).toBeCloseTo(pressure, 9);
    const c = curves(r);
    expect(c.spring_force[30]).toBeCloseTo((pressure / 10) * force(15), 9);
    const rates = c.wheel_rate;
    for (let i = 1; i < rates.length; i++) expect(rates[i]!).toBeGreaterThan(rates[i - 1]!);
    // d(F/3)/d(3x) = F'(x) / 9 scaled by the pressure ratio.
    expect(rates[50]).toBeCloseTo(((pressure / 10) * (20 + 0.8 * 25)) / 9, 6);
    const smooth = c.wheel_rate_smooth;
    expect(smooth[smooth.length - 1]!).toBeGreaterThan(smooth[0]!);
    expect(r.springSettings.coilRate).toBe(0);
  });

  it('carries the force from the rounded to the raw displacement', () => {
    const raw: Synthetic = { ...kin, d_shockRaw: kin.d_shock.map((x, i) => (i === 0 ? 0 : x + 0.04)) };
    const r = apply(raw, { springType: SpringType.LOADED, rateType: RateType.FIXED_RATE, airRate: 10 }, spring);
    // Between samples 0.5 mm apart the curve's slope carries it 0.04 mm further.
    const i = 20;
    const slope = (force(10) - force(9.5)) / 0.5;
    expect(curves(r).spring_force[i]).toBeCloseTo(force(10) + slope * 0.04, 9);
  });

  it('stops at the shorter of the spring stroke and the shock travel', () => {
    const shortSpring = readSpringModel({ ...spring, shockStroke: 40 });
    const r = apply(kin, { springType: SpringType.LOADED }, shortSpring);
    expect(r.springSettings.shockTravel).toBe(40);
    expect(r.springSettings.wheelTravel).toBe(120);
    expect(curves(r).spring_force).toHaveLength(81);
  });
});

describe('the smoothed wheel rate', () => {
  it('fits a polynomial of degree 16 over 160 mm of wheel travel', () => {
    // A wheel rate that is the Chebyshev polynomial T16 across the travel: a fit
    // of degree 15 cannot follow it (its error would be the full amplitude of 100).
    const cheb = (n: number, t: number) => Math.cos(n * Math.acos(Math.max(-1, Math.min(1, t))));
    const wheelForce = (w: number) => {
      const t = (w - 80) / 80;
      return 10000 + 80 * 100 * 0.5 * (cheb(17, t) / 17 - cheb(15, t) / 15);
    };
    const data: Record<string, number[]> = {};
    for (const x of range([0, 80], 0.1, 1)) data[x.toFixed(1)] = [2 * wheelForce(2 * x)];
    const spring = readSpringModel({ basePressure: 10, volumeSpacers: ['0'], data, shockStroke: 80 });
    const kin = constantLeverage(80, 2, 0.1);
    const r = apply(kin, { springType: SpringType.LOADED, rateType: RateType.FIXED_RATE, airRate: 10 }, spring);
    expect(r.springSettings.wheelTravel).toBe(160);
    const smooth = curves(r).wheel_rate_smooth;
    kin.d_wheel_vert.forEach((w, i) => expect(Math.abs(smooth[i]! - 100 * cheb(16, (w - 80) / 80))).toBeLessThan(5));
  });
});

describe('without a spring or a result', () => {
  it('keeps a null result and gives NaN travels and sag', () => {
    const r = apply(null, {});
    expect(r.kinematicData).toBeNull();
    expect([r.springSettings.displaySag, r.springSettings.wheelTravel, r.springSettings.shockTravel]).toEqual([
      NaN,
      NaN,
      NaN,
    ]);
  });

  it('zeroes the spring curves of a loaded setup without a spring, once they held forces', () => {
    const kin = constantLeverage(50, 3);
    const filled = curves(apply(kin, { springType: SpringType.SIMPLE_COIL, coilRate: 90 }));
    const cleared = apply({ ...kin, ...filled }, { springType: SpringType.LOADED });
    for (const key of ['spring_force', 'wheel_force', 'wheel_rate', 'wheel_rate_smooth', 'energy']) {
      expect(curves(cleared)[key]).toEqual(kin.leverage.map(() => 0));
    }
    expect(cleared.springSettings.displaySag).toBeNaN();
    const untouched = apply(kin, { springType: SpringType.LOADED });
    expect(untouched.kinematicData).toBe(kin);
  });
});

describe('divisions by a zero travel or force', () => {
  const flatSpring = readSpringModel({ basePressure: 10, volumeSpacers: ['0'], data: forceTable(55, () => 0) });
  const zeroStroke = readSpringModel({ basePressure: 10, volumeSpacers: ['0'], data: forceTable(0, () => 300), shockStroke: 0 });
  const kin = constantLeverage(50, 3);
  const zeroLeverage: Synthetic = { ...kin, leverage_h: kin.leverage.map(() => 0) };
  const sameRaw: Synthetic = { ...kin, d_shockRaw: kin.d_shock.map(() => 0) };
  const noWheelbase = readBike({ geometry: { cogX: [-130], rc: [430], wheelbase: [0], riderWeight: [800] } });

  it.each([
    ['a coil sag target of 0 (zero travel)', kin, { springType: SpringType.SIMPLE_COIL, shockSag: 0, coilRate: 90 }, null, bike],
    ['an air curve without force', kin, { springType: SpringType.LOADED, airRate: 8 }, flatSpring, bike],
    ['a spring without stroke', kin, { springType: SpringType.LOADED, airRate: 8 }, zeroStroke, bike],
    ['a zero leverage', zeroLeverage, { springType: SpringType.SIMPLE_COIL, rateType: RateType.FIXED_RATE, coilRate: 90 }, null, bike],
    ['raw samples that do not move', sameRaw, { springType: SpringType.LOADED, airRate: 8 }, readSpringModel({ basePressure: 10, volumeSpacers: ['0'], data: forceTable(55, (x) => 300 + x) }), bike],
    ['a zero wheelbase', kin, { springType: SpringType.SIMPLE_COIL, coilRate: 90 }, null, noWheelbase],
  ])('%s gives finite curves and settings', (_name, data, settings, spring, onBike) => {
    const r = applySpringModel({
      bike: onBike,
      bikeResult: { kinematicData: data, dynamicData: null, spring, springSettings: { ...defaultSpringSettings(), ...settings } },
      leverage: basisLeverage(data, 'ground'),
    });
    const c = curves(r);
    for (const key of ['spring_force', 'wheel_force', 'wheel_rate', 'wheel_rate_smooth', 'energy']) {
      expect(c[key]!.length).toBeGreaterThan(0);
      for (const v of c[key]!) expect(Number.isFinite(v), `${key} ${v}`).toBe(true);
    }
    for (const [key, v] of Object.entries(r.springSettings)) expect(Number.isFinite(v), `${key} ${v}`).toBe(true);
  });

  it('keeps the stored rate where it cannot be found', () => {
    expect(apply(kin, { springType: SpringType.SIMPLE_COIL, shockSag: 0, coilRate: 90 }).springSettings.coilRate).toBe(90);
    expect(apply(kin, { springType: SpringType.LOADED, airRate: 8 }, flatSpring).springSettings.airRate).toBe(8);
  });
});

describe('spring records', () => {
  it('reads the force table on a 0.1 mm grid and shortens the stroke to its end', () => {
    const spring = readSpringModel({
      modelYear: 2021,
      author: null,
      volumeSpacers: [0, 1],
      data: { '0.1': [2, 3], '0': [0, 1], '0.20000001': [4, 5] },
      shockStroke: 55,
      basePressure: 12,
    });
    expect(Object.keys(spring.data)).toEqual(['0.0', '0.1', '0.2']);
    expect(spring.data['0.2']).toEqual([4, 5]);
    expect(spring.volumeSpacers).toEqual(['0', '1']);
    expect([spring.modelYear, spring.author, spring.shockStroke]).toEqual(['2021', '', 0.2]);
    expect(spring.id).toMatch(/^[0-9A-Za-z]{21}$/);
    const long = readSpringModel({ volumeSpacers: ['a'], data: forceTable(52.3, () => 1), shockStroke: 55 });
    expect(long.shockStroke).toBe(52.3);
  });

  it.each([
    ['a gap in the table', { data: { '0': [1], '0.1': [1], '0.3': [1] }, volumeSpacers: ['a'] }, SPRING_SPACING_MESSAGE],
    ['a key that is not a number', { data: { x: [1] }, volumeSpacers: ['a'] }, SPRING_SPACING_MESSAGE],
    ['too few values for the spacers', { data: { '0': [1, 2, 3], '0.1': [1, 2] }, volumeSpacers: ['a', 'b', 'c'] }, SPRING_VALUES_MESSAGE],
  ])('refuses %s', (_name, value, message) => {
    const r = springDataSchema.safeParse(value);
    expect(r.success).toBe(false);
    expect(r.error!.issues.map((i) => i.message)).toContain(message);
    expect(readSpringModelQuietly(value)).toBeNull();
  });

  it('refuses a negative base pressure and reads settings with their defaults', () => {
    expect(readSpringModelQuietly({ basePressure: -1 })).toBeNull();
    expect(readSpringSettingsQuietly({ coilRate: 50, displaySag: null })).toEqual({ ...defaultSpringSettings(), coilRate: 50 });
    expect(readSpringSettingsQuietly({ coilRate: '50' })).toBeNull();
  });
});
