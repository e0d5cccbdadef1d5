import { describe, expect, it } from 'vitest';
import { quantityName, chooserGroups } from './catalogue';
import { curveForCog, gearOptions, withCurveBasis } from './curves';
import { chartFontSize } from '@/ui/chartLook';
import { sameSeriesInput } from './chartInput';
import { buildSeries, createResampleCache, type ChartBike, type SeriesInput } from './datasets';
import { nearestSegment } from './hitTest';
import { readEntry, targetEntryLabels } from './menu';
import { metricItems, fitItems, metricsTitle, type MetricsBike } from './metrics';
import { allValuesTooltip, singleTooltip } from './tooltip';
import { solveResultOfCurves, type ClientSolveResult } from '@/bike/solver/result';

const N = 41;
const travel = (end: number) => Array.from({ length: N }, (_, i) => (end * i) / (N - 1));

/** Results of a bike whose wheel travel runs 0..end mm over N samples. */
function results(end: number, extra: Partial<ClientSolveResult> = {}): ClientSolveResult {
  const x = travel(end);
  return {
    ...solveResultOfCurves({
      d_wheel_vert: x,
      d_wheel_path: x,
      d_shock: x.map((v) => v / 3),
      leverage_h: x.map((v) => 3 - v / 100),
      leverage: x.map((v) => 2.5 - v / 200),
      antisquat: x.map(() => 100),
      antisquat_s: x.map(() => 90),
      antirise: x.map(() => 60),
    }),
    ...extra,
  };
}

function bike(data: ClientSolveResult | null, over: Partial<ChartBike> = {}): ChartBike {
  return { uid: 'b1', name: 'Enduro', color: '#025af3', lineWidth: 1, hasSensor: false, data, cassette: [51, 10], ...over };
}

function input(bikes: ChartBike[], over: Partial<SeriesInput> = {}): SeriesInput {
  return { bikes, xKey: 'd_wheel_vert', yKeys: ['leverage_h'], staticMode: false, gear: 1, antisquatDisplay: 1, pixelRatio: 1, ...over };
}

/** A per-cog cassette of three cogs whose anti-squat crosses: 51T falls, 10T rises, 30T flat. */
function cogResults(): ClientSolveResult {
  const x = travel(150);
  const falling = x.map((v) => 130 - v / 5);
  const rising = x.map((v) => 80 + v / 5);
  const flat = x.map(() => 105);
  return results(150, { antisquat: flat, antisquat_by_cog: [falling, flat, rising], solvedCassette: [51, 30, 10] });
}

describe('chart series', () => {
  it.each([
    [153.2, 155],
    [155, 160],
    [150, 155],
  ])('results ending at %s mm give an x axis 0..%s on a 0.5 mm grid', (end, max) => {
    const set = buildSeries(input([bike(results(end))]));
    expect(set.xMax).toBe(max);
    expect(set.grid[0]).toBe(0);
    expect(set.grid[1]).toBe(0.5);
    expect(set.grid[set.grid.length - 1]).toBe(max);
    // Past the curve's end the grid stays empty.
    expect(set.series[0]!.y[set.grid.length - 1]).toBeNaN();
  });

  it('leaves a non-finite stretch of a leverage curve empty, with no segment across it', () => {
    const data = results(100);
    const lev = (data.leverage_h as number[]).slice();
    for (let i = 10; i <= 15; i++) lev[i] = Number.NaN; // x 25 .. 37.5 mm
    data.leverage_h = lev;
    const set = buildSeries(input([bike(data)]));
    const y = set.series[0]!.y;
    const at = (x: number) => y[set.grid.indexOf(x)]!;
    // The finite runs end at 22.5 and start again at 40 mm.
    expect(at(22.5)).toBeCloseTo(2.775, 6);
    expect(at(40)).toBeCloseTo(2.6, 6);
    for (const x of [23, 25, 30, 37.5, 39.5]) expect(at(x)).toBeNaN();
    // Screen: 1 px per grid step, y pixel = value × 100. The chord across the
    // gap passes (62.5, 268.75) and is not a segment; the line beside it is.
    const gridPx = Array.from(set.grid, (_, i) => i);
    const py = Array.from(y, (v) => v * 100);
    expect(nearestSegment(gridPx, [py], 62.5, 268.75, 3)).toBeNull();
    expect(nearestSegment(gridPx, [py], 40, 280, 3)).toMatchObject({ series: 0, point: 40 });
  });

  it('skips bikes without results and the sensor leverage of bikes without a sensor', () => {
    const set = buildSeries(input([bike(null), bike(results(100), { uid: 'b2' }), bike(results(120), { uid: 'b3', hasSensor: true })], { yKeys: ['leverage_daq'] }));
    expect(set.series.map((s) => s.bikeUid)).toEqual(['b3']);
    expect(buildSeries(input([bike(null)])).series).toEqual([]);
  });

  it('draws nothing, and never fails, for results with missing or malformed curves', () => {
    // Results that went round the result schema (which the solver's answers pass).
    const odd = { d_wheel_vert: [0, 'x', null, 40], leverage_h: 'nope', antisquat_by_cog: [[1], 2], solvedCassette: 'all' } as unknown as ClientSolveResult;
    const noTravel = { d_wheel_vert: null } as unknown as ClientSolveResult;
    const set = buildSeries(input([bike(odd), bike(noTravel)], { yKeys: ['leverage_h', 'antisquat'], antisquatDisplay: 0 }));
    expect(set.xMax).toBe(45);
    expect(set.series.every((s) => s.y.every(Number.isNaN))).toBe(true);
    const oddBike = { modelYear: '', modelName: '', solverInfo: { shockStroke: Number.NaN, usesDAQ: 1 }, drivetrainInfo: { cassetteSize: [] } };
    const items = metricItems({ bike: oddBike, data: odd, shockSag: Number.NaN, fraction: Number.NaN, staticMode: true, gear: Number.NaN, infoPanel: { wheelTravel: true, daqTravel: true, asSag: true } });
    expect(items.map((i) => (i.kind === 'row' ? i.value : '|'))).toEqual(['-', '-', '|', '-']);
  });

  it('gives each chosen quantity its dash and each bike its colour and width × 2 / pixel ratio', () => {
    const set = buildSeries(input([bike(results(100), { lineWidth: 1.5 })], { yKeys: ['antirise', 'leverage_h'], pixelRatio: 2 }));
    expect(set.series.map((s) => [s.key, s.dash, s.width, s.color])).toEqual([
      ['antirise', [1, 0], 1.5, '#025af3'],
      ['leverage_h', [3, 3], 1.5, '#025af3'],
    ]);
  });

  it('plots the frame-fixed curves in static mode and names them so', () => {
    expect(quantityName('leverage_h', true)).toBe('Leverage Static');
    expect(quantityName('leverage_h', false)).toBe('Leverage');
    expect(quantityName('wheel_rate', true)).toBe('Wheel Rate');
    const data = results(100);
    const staticSet = buildSeries(input([bike(data)], { staticMode: true }));
    expect(staticSet.series[0]!.y[0]).toBeCloseTo(2.5, 9);
    expect(buildSeries(input([bike(data)])).series[0]!.y[0]).toBeCloseTo(3, 9);
    // Ground progression is recomputed from leverage_h.
    expect((withCurveBasis(data, false).progression as number[])[40]).toBeCloseTo((100 * (3 - 2)) / 3, 9);
  });

  it('offers the sensor leverage only with a sensor bike open', () => {
    const basic = (sensor: boolean) => chooserGroups(sensor)[0]!.quantities.map((q) => q.key);
    expect(basic(false)).not.toContain('leverage_daq');
    expect(basic(true)).toContain('leverage_daq');
  });
});

describe('target curves', () => {
  const target = { yKey: 'leverage_h', x: [0, 100, 190], y: [3, 2.7, 2.4], markers: [{ x: 0, y: 3 }, { x: 100, y: 2.7 }, { x: 190, y: 2.4 }] };

  it('draws a charted target in its colour at 2 px / pixel ratio, labelled "Target", widening the x range', () => {
    const set = buildSeries(input([bike(results(150))], { targets: [target, { ...target, yKey: 'antirise' }], targetRangeMax: 190, pixelRatio: 2 }));
    expect(set.xMax).toBe(195);
    const drawn = set.series.filter((s) => s.role === 'target');
    expect(drawn.map((s) => [s.key, s.color, s.width, s.bikeName, s.markers?.length])).toEqual([['leverage_h', '#accad4', 1, 'Target', 3]]);
    expect(drawn[0]!.y[set.grid.indexOf(100)]).toBeCloseTo(2.7, 9);
  });

  it('has no markers on the shock-displacement axis', () => {
    const set = buildSeries(input([bike(results(150))], { xKey: 'd_shock', targets: [target] }));
    expect(set.series.find((s) => s.role === 'target')!.markers).toEqual([]);
  });
});

describe('gears and per-cog curves', () => {
  it('offers the cogs largest first, and no gear choice for a single cog', () => {
    expect(gearOptions([10, 51, 21]).map((o) => [o.label, o.gear])).toEqual([
      ['51T', 1],
      ['21T', 2],
      ['10T', 3],
    ]);
    expect(gearOptions([32])).toEqual([]);
  });

  it('reads the active cog, the plain series for one cog, and nothing for a cog the results were not solved for', () => {
    const data = cogResults();
    expect(curveForCog(data, 'antisquat', 10)[0]).toBe(80);
    expect(curveForCog(data, 'antisquat', 51)[0]).toBe(130);
    expect(curveForCog(data, 'antisquat', 42).every(Number.isNaN)).toBe(true);
    const oneCog = results(100, { antisquat_by_cog: [travel(100).map(() => 1)], solvedCassette: [32] });
    expect(curveForCog(oneCog, 'antisquat', 32)[0]).toBe(100);
  });

  it('shows a one-cog cassette as its plain curve, also in the full sweep', () => {
    const data = results(100, { antisquat_by_cog: [travel(100).map(() => 1)], solvedCassette: [32] });
    const set = buildSeries(input([bike(data, { cassette: [32] })], { yKeys: ['antisquat'], antisquatDisplay: 0 }));
    expect(set.series.map((s) => s.role)).toEqual(['plain']);
    expect(set.series[0]!.y[0]).toBe(100);
  });

  it('draws the full sweep as five datasets with envelopes at the per-sample extremes', () => {
    const set = buildSeries(input([bike(cogResults(), { cassette: [51, 30, 10] })], { yKeys: ['antisquat'], antisquatDisplay: 0, gear: 2 }));
    expect(set.series.map((s) => [s.role, s.teeth])).toEqual([
      ['largest', 51],
      ['active', 30],
      ['smallest', 10],
      ['lower', null],
      ['upper', null],
    ]);
    const [largest, active, smallest, lower, upper] = set.series;
    expect(active!.dash).toEqual([6, 4]);
    expect(smallest!.alpha).toBe(0.55);
    expect(smallest!.width).toBe(largest!.width / 2);
    for (const g of [0, 100, 250, 300]) {
      const values = [largest!.y[g]!, active!.y[g]!, smallest!.y[g]!];
      expect(lower!.y[g]).toBeCloseTo(Math.min(...values), 9);
      expect(upper!.y[g]).toBeCloseTo(Math.max(...values), 9);
    }
    // 51T lies above 10T on average: the gradient runs from the maximum down.
    expect(upper!.fillFromMax).toBe(true);
    // "Active Gear" shows the one line of the active cog.
    const one = buildSeries(input([bike(cogResults(), { cassette: [51, 30, 10] })], { yKeys: ['antisquat'], antisquatDisplay: 1, gear: 3 }));
    expect(one.series.map((s) => [s.role, s.y[0]])).toEqual([['plain', 80]]);
  });
});

describe('tooltip', () => {
  const sweepBike = (uid: string, name: string) => bike(cogResults(), { uid, name, cassette: [51, 30, 10] });

  it('names the line, its cog and both values with their decimals and units', () => {
    const set = buildSeries(input([sweepBike('a', 'Alpha')], { yKeys: ['antisquat'], antisquatDisplay: 0, gear: 2 }));
    const tip = singleTooltip(set, set.series[2]!, 20, false);
    expect(tip.heading).toBe('Antisquat');
    expect(tip.rows.map((r) => r.label)).toEqual(['Alpha 10T']);
    expect(tip.values).toEqual(['10.00 mm', '82.0 %']);
  });

  it('lists every line by bike, largest, active, smallest, merging an active line on an end cog', () => {
    // Gear 1 is the largest cog: bike a's active line shares the 51T row.
    const set = buildSeries(input([sweepBike('a', 'Alpha'), sweepBike('b', 'Beta')], { yKeys: ['antisquat'], antisquatDisplay: 0, gear: 1 }));
    const hoveredActive = set.series.find((s) => s.bikeUid === 'a' && s.role === 'active')!;
    const tip = allValuesTooltip(set, hoveredActive, 10, false);
    expect(tip.position).toBe('Position: 10.00 mm');
    expect(tip.rows.map((r) => [r.label, r.value, r.bold])).toEqual([
      ['Alpha 51T', '128.0 %', true],
      ['Alpha 10T', '82.0 %', false],
      ['Beta 51T', '128.0 %', false],
      ['Beta 10T', '82.0 %', false],
    ]);
  });

  it('shows "-" for a line with no value at the position', () => {
    const data = results(100);
    const set = buildSeries(input([bike(results(150), { uid: 'long', name: 'Long' }), bike(data, { uid: 'short', name: 'Short' })]));
    const tip = allValuesTooltip(set, set.series[0]!, 140, false);
    expect(tip.rows.map((r) => [r.label, r.value])).toEqual([
      ['Long', '1.600'],
      ['Short', '-'],
    ]);
  });
});

describe('context menu entries', () => {
  it.each([
    ['leverage', 'abc', 2.9],
    ['leverage', '12', 10],
    ['leverage', ' 2.45 ', 2.45],
    ['antisquat', '', 120],
    ['antisquat', '-5', 0],
    ['antirise', 'x', 70],
    ['pedal_kickback', '101', 100],
    ['travel', '20', 50],
    ['travel', 'none', 150],
  ] as const)('%s entry %j reads as %s', (kind, text, stored) => {
    expect(readEntry(kind, text)).toBe(stored);
  });

  it('names the entries after the target and its unit', () => {
    expect(targetEntryLabels('pedal_kickback')).toEqual({ start: 'Starting Pedal kickback (deg):', end: 'Ending Pedal kickback (deg):' });
    expect(targetEntryLabels('leverage').start).toBe('Starting Leverage:');
  });
});

describe('bike metrics', () => {
  const all = { wheelTravel: true, shockTravel: true, leverageStart: true, asSag: true, asPos: true, progression: true, energy: true, axlePathMax: true };
  const metricsBike = (): MetricsBike => ({
    modelYear: '2024',
    modelName: 'Enduro',
    solverInfo: { shockStroke: 60, usesDAQ: 0, chipSolution: { error: true, shockStroke: 55 } },
    drivetrainInfo: { cassetteSize: [51, 30, 10] },
  });
  const values = (items: ReturnType<typeof metricItems>) =>
    Object.fromEntries(items.filter((i) => i.kind === 'row').map((i) => [(i as { label: string }).label, (i as { value: string }).value]));

  it('shows "-" for every value without results', () => {
    const items = metricItems({ bike: metricsBike(), data: null, shockSag: 0.3, fraction: 0.5, staticMode: false, gear: 1, infoPanel: all });
    expect(new Set(Object.values(values(items)))).toEqual(new Set(['-']));
  });

  it('reads travel, sag and active samples from the stroke, the sag fraction and the slider', () => {
    // d_shock runs 0..50 mm over 41 samples (1.25 mm apart); the stroke is 60 mm.
    const data = { ...cogResults(), axle_path: travel(150).map((v) => -v / 8 + (v > 145 ? 30 : 0)), energy: [...travel(150)].fill(Number.NaN) };
    const items = metricItems({ bike: metricsBike(), data, shockSag: 0.25, fraction: 0.5, staticMode: false, gear: 3, infoPanel: all });
    const v = values(items);
    // Active: 30 mm of shock travel is sample 24 (90 mm of wheel travel).
    expect(v['Wheel Travel']).toBe('90.0 / 150.0mm');
    expect(v['Shock Travel']).toBe('30.0 / 50.0mm');
    // Sag: 15 mm of shock travel is sample 12 (45 mm of wheel travel); gear 3 is the 10T cog.
    expect(v['Antisquat Sag']).toBe(`${(80 + 45 / 5).toFixed(1)}%`);
    expect(v['Antisquat Active']).toBe(`${(80 + 90 / 5).toFixed(1)}%`);
    expect(v['Leverage Start']).toBe('3.00');
    expect(v['Energy Absorbed']).toBe('-');
    expect(v['Axle Path Max']).toBe('-17.8 mm');
    expect(items.filter((i) => i.kind === 'divider')).toHaveLength(4);
  });

  it('shows only the chosen rows, with one divider between groups, cut to the pane', () => {
    const items = metricItems({ bike: metricsBike(), data: cogResults(), shockSag: 0, fraction: 0, staticMode: false, gear: 1, infoPanel: { wheelTravel: true, progression: true } });
    expect(items.map((i) => (i.kind === 'row' ? i.label : '|'))).toEqual(['Wheel Travel', '|', 'Progression']);
    expect(fitItems(items, 25, 20, 10).map((i) => i.kind)).toEqual(['row']);
    expect(metricsTitle({ modelYear: '2024', modelName: 'Enduro' })).toBe('2024 Enduro');
    expect(metricsTitle({ modelYear: '2024', modelName: 'A model name of 28 characters' })).toBe('A model name of 28 characters');
  });
});

describe('rebuilding the series', () => {
  const base = () => input([bike(results(100)), bike(results(120), { uid: 'b2' })], { yKeys: ['antisquat', 'antirise'] });

  it('rebuilds only when the bikes, their results, the keys, the gear or the settings change', () => {
    const a = base();
    const same = { ...a, bikes: a.bikes.map((b) => ({ ...b, cassette: [...b.cassette] })), yKeys: [...a.yKeys] };
    expect(sameSeriesInput(a, same)).toBe(true);
    const changed: [string, SeriesInput][] = [
      ['new results', { ...a, bikes: [{ ...a.bikes[0]!, data: { ...a.bikes[0]!.data! } }, a.bikes[1]!] }],
      ['a colour', { ...a, bikes: [{ ...a.bikes[0]!, color: '#cd0e0e' }, a.bikes[1]!] }],
      ['a closed bike', { ...a, bikes: [a.bikes[0]!] }],
      ['the keys', { ...a, yKeys: ['antisquat'] }],
      ['the gear', { ...a, gear: 2 }],
      ['the static curves', { ...a, staticMode: true }],
      ['the anti-squat display', { ...a, antisquatDisplay: 0 }],
      ['a cassette', { ...a, bikes: [{ ...a.bikes[0]!, cassette: [50, 10] }, a.bikes[1]!] }],
    ];
    for (const [what, next] of changed) expect(sameSeriesInput(a, next), what).toBe(false);
  });

  it('resamples a results record once per curve while it is kept', () => {
    const cache = createResampleCache();
    const a = base();
    const first = buildSeries({ ...a, cache });
    const again = buildSeries({ ...a, gear: 2, cache });
    // Series 2 and 3 are the two bikes' anti-rise, which no gear changes.
    expect(again.series[2]!.y).toBe(first.series[2]!.y);
    const solved = buildSeries({ ...a, bikes: [{ ...a.bikes[0]!, data: { ...a.bikes[0]!.data! } }, a.bikes[1]!], cache });
    expect(solved.series[2]!.y).not.toBe(first.series[2]!.y);
    expect(solved.series[3]!.y).toBe(first.series[3]!.y);
  });

  it('scales the 12 px chart font by the desktop zoom, rounded', () => {
    expect([80, 100, 110, 160].map((z) => chartFontSize(z))).toEqual([10, 12, 13, 19]);
  });
});
