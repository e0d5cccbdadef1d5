import { describe, expect, it } from 'vitest';
import { setActivePinia, createPinia } from 'pinia';
import {
  NO_TARGET_MESSAGE,
  OPTIMIZE_SETTINGS_KEY,
  boundRows,
  defaultSettings,
  dragPoint,
  insertPoint,
  percentText,
  readSettings,
  removePoint,
  setAllLimits,
  setBoundLimit,
  setLeverageEnd,
  setTargetUsed,
  setTravelTarget,
  setWeight,
  studyBody,
  sweptAngle,
  targetResult,
} from './settings';
import { optimizeSettingsSetup } from './store';
import { springReadouts } from './springReadout';
import { SpringType, defaultSpringSettings } from '@/bike/spring';
import type { StorageAccess } from '@/shared';

function memory(initial: Record<string, string> = {}): StorageAccess & { data: Record<string, string> } {
  const data = { ...initial };
  return {
    data,
    read: (k) => data[k] ?? null,
    write: (k, t) => ((data[k] = t), { ok: true }),
    remove: (k) => void delete data[k],
  };
}

describe('reading the stored settings', () => {
  it.each([['not json {'], ['[1,2]'], ['null'], ['"text"']])('%s gives the defaults', (text) => {
    expect(readSettings(text)).toEqual(defaultSettings());
  });

  it('keeps what passes and rescales the targets to the stored travel', () => {
    const stored = {
      travelTarget: 160,
      solverAccuracy: 40,
      shockPin: 'sideways',
      targets: { leverage: { name: 'Leverage', used: true, points: [[0, 3], [90, 2.7], [180, 2.4]], percent: 1, weight: 2 }, antisquat: { used: 'yes' } },
      bounds: { p4: { name: 'Frame - L1', active: true, limits: [-2, 2, -3, 3], idx: 4 }, p5: { name: 'x', active: true, limits: [1, 2, -1, 1], idx: 5 } },
    };
    const s = readSettings(JSON.stringify(stored));
    expect(s.travelTarget).toBe(160);
    expect(s.solverAccuracy).toBe(40);
    expect(s.shockPin).toBe('none');
    expect(s.targets.leverage.points.map((p) => p[0])).toEqual([0, 80, 160]);
    expect(s.targets.antisquat).toEqual({ ...defaultSettings().targets.antisquat, points: [[0, 120], [70 * (160 / 180), 110], [160, 100]] });
    expect(s.bounds.p4.limits).toEqual([-2, 2, -3, 3]);
    expect(s.bounds.p5).toEqual(defaultSettings().bounds.p5);
  });
});

describe('rules of the set-up', () => {
  it('moves the leverage middle point from 70 to about 62.2 when the travel goes from 180 to 160', () => {
    const s = defaultSettings();
    setTravelTarget(s, 160);
    expect(s.targets.leverage.points[1]![0]).toBeCloseTo(62.22, 2);
    expect(s.targets.pedal_kickback.points[3]![0]).toBe(160);
    setTravelTarget(s, Number.NaN);
    expect(s.travelTarget).toBe(150);
    setTravelTarget(s, 1000);
    expect(s.travelTarget).toBe(400);
    setTravelTarget(s, ' ');
    expect(s.travelTarget).toBe(150);
  });

  it('switches leverage on with any target and everything off with leverage', () => {
    const s = defaultSettings();
    setTargetUsed(s, 'antisquat', true);
    expect(s.targets.leverage.used).toBe(true);
    setTargetUsed(s, 'antirise', true);
    setTargetUsed(s, 'leverage', false);
    expect(Object.values(s.targets).some((t) => t.used)).toBe(false);
  });

  it('shares the weights as percentages of the used ones, equally when they add up to 0', () => {
    const s = defaultSettings();
    setTargetUsed(s, 'leverage', true);
    setTargetUsed(s, 'antisquat', true);
    setWeight(s, 'leverage', 1);
    setWeight(s, 'antisquat', 3);
    expect([percentText(s.targets.leverage.percent), percentText(s.targets.antisquat.percent)]).toEqual(['25.0%', '75.0%']);
    expect(s.targets.antirise.percent).toBe(0);
    setWeight(s, 'leverage', 0);
    setWeight(s, 'antisquat', 0);
    expect([s.targets.leverage.percent, s.targets.antisquat.percent]).toEqual([0.5, 0.5]);
  });

  it('clamps the leverage ends and stores lower limits negative, upper positive', () => {
    const s = defaultSettings();
    setLeverageEnd(s, 'start', 12);
    setLeverageEnd(s, 'end', Number.NaN);
    expect(s.targets.leverage.points[0]![1]).toBe(10);
    expect(s.targets.leverage.points[2]![1]).toBe(2.9);
    setLeverageEnd(s, 'start', '');
    expect(s.targets.leverage.points[0]![1]).toBe(2.9);
    setBoundLimit(s, 'p2', 0, 3);
    setBoundLimit(s, 'p2', 3, -4);
    expect(s.bounds.p2.limits).toEqual([-3, 1, -1, 4]);
    expect(setAllLimits(s, -2, 'p3')).toBe(true);
    expect(s.bounds.p4.limits).toEqual([-2, 2, -2, 2]);
    expect(s.bounds.p3.limits).toEqual([-1, 1, -1, 1]);
    expect(setAllLimits(s, 500, null)).toBe(false);
    expect(s.bounds.p4.limits).toEqual([-2, 2, -2, 2]);
  });

  it.each([
    ['start', 3.3, [[0, 3.3], [70, 2.883], [180, 2.4]]],
    ['end', 2.2, [[0, 3], [70, 2.622], [180, 2.2]]],
  ] as const)('moves the middle leverage points along with the %s value', (end, value, points) => {
    const s = defaultSettings();
    setLeverageEnd(s, end, value);
    expect(s.targets.leverage.points).toEqual(points);
  });

  it.each([
    ['15', true, [-15, 15, -15, 15]],
    [' -2 ', true, [-2, 2, -2, 2]],
    ['', false, [-1, 1, -1, 1]],
    ['abc', false, [-1, 1, -1, 1]],
  ] as const)('"Set All" with %j', (entry, applied, limits) => {
    const s = defaultSettings();
    expect(setAllLimits(s, entry, null)).toBe(applied);
    expect(s.bounds.p2.limits).toEqual(limits);
    expect(s.bounds.p16.limits).toEqual(limits);
  });

  it('lists the bound rows a linkage uses', () => {
    expect(boundRows({ linkageType: 0 })).toEqual(['p2', 'p3', 'p4']);
    expect(boundRows({ linkageType: 1, usesIdler: 1 })).toEqual(['p2', 'p3', 'p4', 'p5', 'p6', 'p7', 'p11']);
    expect(boundRows({ linkageType: 2, usesBrakeArm: 1, usesLowerIdler: 1 })).toHaveLength(9 + 3);
  });
});

describe('dragging target points', () => {
  const pts = (): [number, number][] => [[0, 3], [70, 2.7], [180, 2.4]];
  it.each([
    ['the first stops 5 mm before the second', 0, 100, 2.8, [65, 2.8]],
    ['the first stays at or past 0', 0, -20, 3, [0, 3]],
    ['a middle point keeps 5 mm from the previous', 1, 2, 2.7, [5, 2.7]],
    ['a middle point keeps 5 mm from the next', 1, 179, 2.7, [175, 2.7]],
    ['the last keeps its travel', 2, 150, 2.123456, [180, 2.123]],
  ] as const)('%s', (_, i, x, y, want) => {
    expect(dragPoint(pts(), i, x, y)[i]).toEqual(want);
  });

  it('a double click removes a middle point only, and inserts before the first of larger travel', () => {
    expect(removePoint(pts(), 2)).toEqual(pts());
    expect(removePoint(pts(), 0)).toEqual(pts());
    expect(removePoint(pts(), 1)).toEqual([[0, 3], [180, 2.4]]);
    expect(insertPoint(pts(), 100.00049, 2.6)).toEqual([[0, 3], [70, 2.7], [100, 2.6], [180, 2.4]]);
  });
});

describe('target result and the swept angle', () => {
  it('gives the leverage target on the 0.5 mm grid with the shock travel it integrates to', () => {
    const s = defaultSettings();
    s.targets.leverage.points = [[0, 2.5], [100, 2.5], [200, 2.5]];
    const r = targetResult(s)!;
    expect(r.curves.d_wheel_vert).toHaveLength(401);
    expect(r.rangeMax.d_shock).toBeCloseTo(80, 9);
    expect(r.targetIdxs.leverage).toEqual([0, 200, 400]);
    expect(r.curves.antisquat).toBeUndefined();
  });

  it('is 2 asin(1/R) for a horizontal shock with a ±1 mm box, shown 1 for R 200', () => {
    const deg = sweptAngle([0, 0], [200, 0], 200, [-1, 1, -1, 1]);
    expect(deg).toBeCloseTo((2 * Math.asin(1 / 200) * 180) / Math.PI, 9);
    expect(Math.round(deg)).toBe(1);
    expect(deg).toBeCloseTo(0.573, 3);
    expect(sweptAngle([0, 0], [0, 0], 0.5, [-1, 1, -1, 1])).toBe(360);
    expect(sweptAngle([0, 0], [500, 0], 200, [-1, 1, -1, 1])).toBe(0);
  });
});

describe('the study body', () => {
  const bike = { solverInfo: { shockLengthFixed: 1 }, modelName: 'A' };
  it('warns and sends nothing without a used target', () => {
    expect(studyBody(defaultSettings(), bike, false)).toEqual({ warning: NO_TARGET_MESSAGE });
  });
  it('zeros the pinned end, names the basis and never sends NaN', () => {
    const s = defaultSettings();
    setTargetUsed(s, 'leverage', true);
    setWeight(s, 'leverage', 0);
    s.shockPin = 'end';
    const body = studyBody(s, bike, true);
    if ('warning' in body) throw new Error(body.warning);
    expect(body.bounds.p3.limits).toEqual([0, 0, 0, 0]);
    expect(body.basis).toBe('static');
    expect(body.fixShockLength).toBe(1);
    expect(body.targets.leverage.percent).toBe(1);
    expect(JSON.stringify(body)).not.toContain('null');
    expect(s.bounds.p3.limits).toEqual([-1, 1, -1, 1]);
  });
});

describe('the settings store', () => {
  it('writes every change back at once and reads it again', () => {
    setActivePinia(createPinia());
    const storage = memory({ [OPTIMIZE_SETTINGS_KEY]: 'garbage' });
    const store = optimizeSettingsSetup(storage);
    store.setTargetProp('antirise', 'used', true);
    expect(store.getKeys()).toEqual(['leverage_h', 'antirise']);
    store.setItem('travelTarget', 160);
    const again = optimizeSettingsSetup(storage);
    expect(again.state.targets.antirise.used).toBe(true);
    expect(again.state.targets.leverage.points[2]![0]).toBe(160);
    expect(again.result.value?.rangeMax.d_wheel_vert).toBe(160);
  });
});

describe('the spring read-outs', () => {
  const applied = { ...defaultSpringSettings(), shockTravel: 62.34, shockSag: 0.3, wheelSag: 0.284, coilRate: 70.06, airRate: 13.79 };
  const coil = { ...applied, springType: SpringType.SIMPLE_COIL };
  const metric = { springRate: 1, pressure: 1, height: 1, weight: 1 };
  const imperial = { springRate: 0, pressure: 0, height: 0, weight: 0 };
  it.each([
    ['a coil in N/mm', coil, null, metric, '70.1 N/mm'],
    ['a coil in lb/in', coil, null, imperial, '400 lb/in'],
    ['a measured spring without air pressure as a coil', applied, { basePressure: 0 }, imperial, '400 lb/in'],
    ['an air spring in bar', applied, { basePressure: 2 }, metric, '13.79 bar'],
    ['an air spring in psi', applied, { basePressure: 2 }, imperial, '200 psi'],
    ['no spring applied', { ...applied, shockTravel: Number.NaN }, null, metric, '-'],
  ])('shows %s', (_, settings, spring, units, rate) => {
    expect(springReadouts(settings, spring, units).rate).toBe(rate);
  });

  it('shows the stroke and sags, and only "-" without spring settings', () => {
    expect(springReadouts(coil, null, metric)).toEqual({ stroke: '62.3 mm', rate: '70.1 N/mm', shockSag: '30.0%', wheelSag: '28.4%' });
    expect(springReadouts(null, null, metric)).toEqual({ stroke: '-', rate: '-', shockSag: '-', wheelSag: '-' });
  });
});
