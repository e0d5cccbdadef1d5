import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nearestIndex } from '@/bike/numeric';
import type { ChartPointer, ChartView } from '@/workspace/charts/layers';
import { optimizeSettingsSetup } from './store';
import { targetCurveDrag } from './targetCurveDrag';
import type { TargetKey } from './settings';
import type { StorageAccess } from '@/shared';

const noStorage: StorageAccess = { read: () => null, write: () => ({ ok: true }), remove: () => undefined };

// A 600 × 400 px chart: wheel travel 0..200 mm or shock travel 0..80 mm across, leverage 0..4 up.
function view(xKey: 'd_wheel_vert' | 'd_shock', yKeys = ['leverage_h']): ChartView {
  const sx = 600 / (xKey === 'd_shock' ? 80 : 200);
  return {
    xKey,
    yKeys,
    toPixel: (x, y) => ({ x: 50 + x * sx, y: 410 - y * 100 }),
    fromPixel: (px, py) => ({ x: (px - 50) / sx, y: (410 - py) / 100 }),
    chartArea: { left: 50, top: 10, right: 650, bottom: 410 },
    redraw: () => undefined,
  };
}

function setup() {
  const store = optimizeSettingsSetup(noStorage);
  store.setTargetProp('leverage', 'used', true);
  const layer = targetCurveDrag({
    points: (k) => store.state.targets[k].points,
    setPoints: (k, p) => store.setPoints(k, p),
    used: (k) => store.state.targets[k].used,
    result: () => store.result.value,
    travel: () => store.state.travelTarget,
  });
  const at = (v: ChartView, key: TargetKey, i: number) => {
    const [travel, value] = store.state.targets[key].points[i]!;
    const r = store.result.value!;
    const x = v.xKey === 'd_wheel_vert' ? travel : r.curves[v.xKey]![nearestIndex(r.curves.d_wheel_vert!, travel)]!;
    return v.toPixel(x, value);
  };
  const send = (v: ChartView, type: ChartPointer['type'], p: { x: number; y: number }, pointerType = 'mouse') =>
    layer.pointer!({ type, px: p.x, py: p.y, pointerType, inArea: true, view: v });
  return { store, layer, at, send, travels: () => store.state.targets.leverage.points.map((p) => p[0]) };
}

describe('target points on a shock-travel axis', () => {
  it('drags a point by the wheel travel of the nearest sample, under the same rules', () => {
    const { store, at, send } = setup();
    const v = view('d_shock');
    const dShock = store.result.value!.curves.d_shock!;
    // Middle point to the shock travel where the wheel is at 120 mm, value 2.6.
    send(v, 'down', at(v, 'leverage', 1));
    send(v, 'move', v.toPixel(dShock[240]!, 2.6));
    send(v, 'up', v.toPixel(dShock[240]!, 2.6));
    expect(store.state.targets.leverage.points[1]).toEqual([120, 2.6]);
    // The first point dragged far right stops 5 mm of wheel travel before the second.
    send(v, 'down', at(v, 'leverage', 0));
    send(v, 'move', v.toPixel(dShock[dShock.length - 1]!, 3));
    expect(store.state.targets.leverage.points[0]).toEqual([115, 3]);
  });

  it('draws the markers at the shock travel of the target points and inserts by wheel travel', () => {
    const { store, layer, send, travels } = setup();
    const v = view('d_shock');
    const r = store.result.value!;
    const [curve] = layer.curves!('d_shock', ['leverage_h']);
    expect(curve!.markers.map((m) => m.x)).toEqual([0, r.curves.d_shock![140], r.rangeMax.d_shock]);
    // A double click on the curve at wheel travel 30 mm.
    send(v, 'dblclick', v.toPixel(r.curves.d_shock![60]!, r.curves.leverage![60]!));
    expect(travels()).toEqual([0, 30, 70, 180]);
  });
});

describe('double taps on touch screens', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['performance'] }));
  afterEach(() => vi.useRealTimers());

  function tap(s: ReturnType<typeof setup>, v: ChartView, p: { x: number; y: number }, holdMs = 50) {
    s.send(v, 'down', p, 'touch');
    vi.advanceTimersByTime(holdMs);
    s.send(v, 'up', p, 'touch');
  }

  it('removes a middle point, and the double click the browser sends after it changes nothing', () => {
    const s = setup();
    const v = view('d_wheel_vert');
    const p = s.at(v, 'leverage', 1);
    tap(s, v, p);
    vi.advanceTimersByTime(150);
    tap(s, v, p);
    expect(s.travels()).toEqual([0, 180]);
    vi.advanceTimersByTime(100);
    // Now on the curve where the point was: a real double click would insert one there.
    expect(s.send(v, 'dblclick', p)).toBe(true);
    expect(s.travels()).toEqual([0, 180]);
    vi.advanceTimersByTime(600);
    s.send(v, 'dblclick', s.at(v, 'leverage', 0));
    s.send(v, 'dblclick', v.toPixel(90, s.store.result.value!.curves.leverage![180]!));
    expect(s.travels()).toEqual([0, 90, 180]);
  });

  it('inserts a point where a double tap meets the curve', () => {
    const s = setup();
    const v = view('d_wheel_vert');
    const p = v.toPixel(120, s.store.result.value!.curves.leverage![240]!);
    tap(s, v, p);
    vi.advanceTimersByTime(100);
    tap(s, v, { x: p.x + 3, y: p.y });
    expect(s.travels()).toEqual([0, 70, 121, 180]);
  });

  it.each([
    ['taps more than 300 ms apart', 350, 50, 0],
    ['a first press held 500 ms or more', 100, 520, 0],
    ['a second tap more than 30 px away', 100, 50, 31],
  ])('keeps the points for %s', (_, gapMs, holdMs, awayPx) => {
    const s = setup();
    const v = view('d_wheel_vert');
    const p = s.at(v, 'leverage', 1);
    tap(s, v, p, holdMs);
    vi.advanceTimersByTime(gapMs);
    tap(s, v, { x: p.x + awayPx, y: p.y });
    expect(s.travels()).toEqual([0, 70, 180]);
  });
});
