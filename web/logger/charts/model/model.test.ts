import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  binLabels,
  classifyGesture,
  coversWhole,
  createRequestRunner,
  dragFactor,
  draggedOffset,
  edgeTicks,
  flagLabels,
  linearTickLabel,
  logTickLabel,
  logTicks,
  offsetAt,
  offsetText,
  pairLabel,
  pointBudget,
  sameFrequencyGrid,
  selectionRange,
  shownComparison,
  sliderBounds,
  sliderPosition,
  labelRows,
  valueAxisTitle,
  histogramAxisTitle,
  xAxisTitle,
  zoneGuides,
  type RequestOutcome,
} from '.';

describe('histogram bin labels', () => {
  it.each([
    [[0, 2.5, 5], ['0.0–2.5', '2.5–5.0']],
    [[0, 1, 2], ['0–1', '1–2']],
    [[-2, -1, 0, 1], ['−2 – −1', '−1 – 0', '0 – 1']],
    [[-0.0001, 0.3333, 0.6667], ['−0.0001–0.3333', '0.3333–0.6667'].map((s) => s.replace('–', ' – '))],
  ])('edges %j → %j', (edges, labels) => {
    expect(binLabels(edges)).toEqual(labels);
  });

  it('falls back to the width\'s magnitude when no decimals write the edges exactly', () => {
    // width 1/3: 0 to 6 decimals never write it; ceil(-log10(1/3)) + 1 = 2
    expect(binLabels([0, 1 / 3, 2 / 3])).toEqual(['0.00–0.33', '0.33–0.67']);
  });

  it('writes "-0" as 0', () => {
    expect(binLabels([-0.04, 0.96])).toEqual(['−0.04 – 0.96']);
    expect(binLabels([-0.001, 1 / 3 - 0.001])).toEqual(['0.00–0.33']);
  });

  it('labels edges on a round step and marks the rest when there is room', () => {
    const edges = Array.from({ length: 41 }, (_, i) => i * 2.5); // 0..100
    const ticks = edgeTicks(edges, 400);
    const labelled = ticks.filter((t) => t.label !== null).map((t) => t.label);
    expect(labelled).toEqual(['0.0', '20.0', '40.0', '60.0', '80.0', '100.0']);
    expect(ticks).toHaveLength(41); // 41 edges <= 400 / 5: every edge has a mark
    expect(edgeTicks(edges, 150).some((t) => t.label === null)).toBe(false);
  });
});

describe('speed-zone guides', () => {
  const edges = [-300, -200, -100, 0, 100, 200, 300];
  it('places guides at the edges nearest the split outward and labels four zones', () => {
    const g = zoneGuides(edges, 150)!;
    expect(g.guides).toEqual([-200, 0, 200]);
    expect(g.zones.map((z) => z.name)).toEqual(['HSR', 'LSR', 'LSC', 'HSC']);
  });
  it.each([
    ['low-speed band of two bins', 100],
    ['no split', 0],
    ['split beyond the edges', 400],
  ])('draws none for a %s', (_, split) => {
    expect(zoneGuides(edges, split)).toBeNull();
  });
  it('stacks overlapping 30 % labels in rows', () => {
    expect(labelRows([100, 110, 200], [30, 30, 30])).toEqual([0, 1, 0]);
  });
});

describe('axis titles', () => {
  it.each([
    [['front_filtered'], 'Front Filtered (mm)'],
    [['brake_front'], 'Front Brake'],
    [['front_filtered', 'rear_filtered'], 'Travel (mm)'],
    [['acc_frame_z', 'acc_front_z'], 'Acceleration (g)'],
    [['balance', 'lat_g'], 'Rear Travel Bias (%) · Lateral g (g)'],
    [['pitch_rate', 'roll_rate'], 'Value (°/s)'],
  ])('%j → %s', (keys, title) => {
    expect(valueAxisTitle(keys)).toBe(title);
  });
  it('names the x axis and mixed-unit histograms', () => {
    expect(xAxisTitle('distance')).toBe('Distance (m)');
    expect(xAxisTitle('time')).toBe('Time (s)');
    expect(histogramAxisTitle(['front_speed', 'gps_speed'])).toBe('Value');
  });
});

describe('point budget', () => {
  it.each([
    [0, 1, 64],
    [70, 1, 64],
    [100, 0.5, 64],
    [815, 1, 800],
    [815, 2, 1600],
    [3000, 3, 8000],
    [NaN, 1, 64],
  ])('%d px × %d → %d', (width, factor, points) => {
    expect(pointBudget(width, factor)).toBe(points);
  });
});

describe('gestures', () => {
  it('a 2 px drag is a pick, 3 px a selection', () => {
    expect(classifyGesture(100, 102).kind).toBe('pick');
    expect(classifyGesture(100, 103).kind).toBe('select');
  });
  it('orders, clamps and ignores spans under 0.01 s', () => {
    expect(selectionRange(12, -3, 10)).toEqual({ start: 0, end: 10 });
    expect(selectionRange(5, 5.009, 10)).toBeNull();
    expect(selectionRange(11, 12, 10)).toBeNull();
  });
  it('knows when the range covers the whole recording', () => {
    expect(coversWhole({ start: 0, end: 100 }, 100)).toBe(true);
    expect(coversWhole({ start: 0.01, end: 100 }, 100)).toBe(false);
  });
});

describe('spectrum axes and pair labels', () => {
  it.each([
    [0.01, '0.01'],
    [12.345, '12.3'],
    [5000, '5000'],
    [0.001, '10⁻³'],
    [0.005, '5×10⁻³'],
    [20000, '2×10⁴'],
    [1e5, '10⁵'],
  ])('tick %d reads %s', (v, text) => {
    expect(logTickLabel(v)).toBe(text);
  });
  it('puts ticks at 1-2-5 or at powers of ten', () => {
    expect(logTicks(1, 100)).toEqual([1, 2, 5, 10, 20, 50, 100]);
    expect(logTicks(0.003, 2, [1])).toEqual([0.01, 0.1, 1]);
  });
  it('hides a comparison on another frequency grid', () => {
    expect(sameFrequencyGrid([1, 2, 3], [1.0005, 2.001, 3])).toBe(true);
    expect(sameFrequencyGrid([1, 2, 3], [1.5, 3, 4.5])).toBe(false);
    expect(sameFrequencyGrid([1, 2, 3], [1, 2])).toBe(false);
  });
  it.each([
    ['Acc. Z Frame', 'Acc. Z Front', 'Frame ÷ Front Z'],
    ['Acc. X Handlebar', 'Acc. Z Front', 'X Handlebar ÷ Z Front'],
    ['Harshness Bar', 'Lateral g', 'Harshness Bar ÷ Lateral g'],
  ])('%s over %s reads %s', (out, inp, label) => {
    expect(pairLabel(out, inp)).toBe(label);
  });
});

describe('offset slider', () => {
  it('steps of 0.01 s between the two durations', () => {
    expect(sliderBounds(60.004, 30.5)).toEqual({ min: -3050, max: 6001 });
    expect(sliderPosition(2)).toBe(-200);
    expect(offsetAt(-200)).toBe(2);
    expect(offsetText(offsetAt(0))).toBe('Offset 0.000 s');
  });
  it('drags coarse over both runs and fine over a quarter of the span', () => {
    const base = { primaryDuration: 100, comparisonDuration: 100, selectedSpan: 50, trackWidth: 500 };
    expect(dragFactor({ ...base, fine: false })).toBeCloseTo(0.2);
    expect(dragFactor({ ...base, fine: true })).toBeCloseTo(0.025);
    expect(draggedOffset(1, 10, 0.2)).toBeCloseTo(-1);
  });
});

describe('request rules', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  type Req = { id: string; revision: number };
  function setup(delayMs = 80) {
    const resolvers = new Map<string, (v: string) => void>();
    const rejecters = new Map<string, (e: Error) => void>();
    const started: string[] = [];
    const settled: (RequestOutcome<string> | null)[] = [];
    const runner = createRequestRunner<Req, string>({
      delayMs,
      revisionOf: (r) => r.revision,
      run: (r) => {
        started.push(r.id);
        return new Promise<string>((res, rej) => {
          resolvers.set(r.id, res);
          rejecters.set(r.id, rej);
        });
      },
      onSettled: (o) => settled.push(o),
    });
    return { runner, resolvers, rejecters, started, settled };
  }

  it('runs a new revision at once and waits the delay otherwise, a new request cancelling the waiting one', async () => {
    const t = setup(80);
    t.runner.request({ id: 'a', revision: 1 });
    expect(t.started).toEqual(['a']);
    t.runner.request({ id: 'b', revision: 1 });
    await vi.advanceTimersByTimeAsync(79);
    t.runner.request({ id: 'c', revision: 1 });
    await vi.advanceTimersByTimeAsync(79);
    expect(t.started).toEqual(['a']);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.started).toEqual(['a', 'c']);
    t.runner.request({ id: 'd', revision: 2 });
    expect(t.started).toEqual(['a', 'c', 'd']);
  });

  it('drops results and errors of older requests', async () => {
    const t = setup(0);
    t.runner.request({ id: 'a', revision: 1 });
    t.runner.request({ id: 'b', revision: 1 });
    t.rejecters.get('a')!(new Error('late'));
    t.resolvers.get('b')!('B');
    await vi.runAllTimersAsync();
    expect(t.settled).toEqual([{ ok: true, value: 'B' }]);
    expect(t.runner.pending).toBe(false);
  });

  it('clears at once on no request', () => {
    const t = setup();
    t.runner.request(null);
    expect(t.settled).toEqual([null]);
  });

  it('shows the comparison only beside a settled primary', () => {
    const ok = (value: string): RequestOutcome<string> => ({ ok: true, value });
    const failed: RequestOutcome<string> = { ok: false, error: 'x' };
    expect(shownComparison({ primary: ok('p'), comparison: ok('c'), comparisonPending: false })).toBe('c');
    expect(shownComparison({ primary: failed, comparison: ok('c'), comparisonPending: false })).toBeNull();
    expect(shownComparison({ primary: null, comparison: ok('c'), comparisonPending: false })).toBeNull();
    expect(shownComparison({ primary: ok('p'), comparison: ok('c'), comparisonPending: true })).toBeNull();
    expect(
      shownComparison({ primary: ok('p'), comparison: ok('c'), comparisonPending: true, kept: { revision: 3, value: 'old' }, comparisonRevision: 3 }),
    ).toBe('old');
  });
});

describe('linear tick labels and flag labels', () => {
  const ticks = (...values: number[]) => values.map((value) => ({ value }));
  it.each([
    [300.00000000000006, ticks(250, 300.00000000000006, 350), '300'],
    [50.00000000000001, ticks(40, 50.00000000000001, 60), '50'],
    [100.00000000000001, ticks(0, 50.00000000000001, 100.00000000000001), '100'],
    [0.30000000000000004, ticks(0.1, 0.2, 0.30000000000000004), '0.3'],
    [0.75, ticks(0.25, 0.5, 0.75), '0.75'],
    [-1.5, ticks(-2, -1.5, -1), '-1.5'],
    [-1e-17, ticks(-0.5, -1e-17, 0.5), '0.0'],
    [2500, ticks(2000, 2500, 3000), '2,500'],
  ])('%d on its axis reads %s', (value, all, text) => {
    expect(linearTickLabel(value, all)).toBe(text);
  });

  it('labels only the flags whose label starts past the one before', () => {
    // 148 flags 2 px apart; labels 12 px wide (and their 4 px gap) leave 7 of every 8 out.
    const xs = Array.from({ length: 148 }, (_, i) => 10 + 2 * i);
    const labels = flagLabels(xs, 0, 400, () => 12);
    expect(labels.slice(0, 3)).toEqual([['F1', 13], ['F9', 29], ['F17', 45]]);
    for (let i = 1; i < labels.length; i++) expect(labels[i]![1]).toBeGreaterThanOrEqual(labels[i - 1]![1] + 16);
    // Flags outside the plot area get no label; far apart, each gets its own.
    expect(flagLabels([-5, 50, 120, 500], 0, 400, () => 12)).toEqual([['F2', 53], ['F3', 123]]);
  });
});
