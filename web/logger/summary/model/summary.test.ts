import { describe, expect, it } from 'vitest';
import type { SummaryCard } from '../../dashboards/model';
import {
  barHeights,
  displaySpan,
  distanceText,
  eventRange,
  gridSize,
  hiddenWarning,
  moveTile,
  movingTimeText,
  noEventsText,
  placeCards,
  sparkGroups,
  suspensionLayout,
  brakeSpeedText,
  balanceFigures,
  endFigures,
  runFigures,
} from '.';

const run = (id: string, position: SummaryCard['position'] = null): SummaryCard => ({ id, kind: 'run', fields: ['distance'], position });
const susp = (id: string, end: 'front' | 'rear' | 'shock' = 'front', position: SummaryCard['position'] = null): SummaryCard => ({
  id,
  kind: 'suspension',
  end,
  fields: ['strokes', 'sag', 'travelMax', 'speedZones', 'travelMin'],
  position,
});
const table = (id: string, position: SummaryCard['position'] = null): SummaryCard => ({
  id,
  kind: 'channel',
  title: '',
  series: [
    { key: 'front_speed', color: '#f00' },
    { key: 'rear_speed', color: '#00f' },
  ],
  stats: ['min', 'max'],
  distribution: false,
  position,
});

describe('tile grid', () => {
  it('fits columns of 19 rem with 0.8 rem gaps and rows of at least 13 rem', () => {
    expect(gridSize(304, null)).toMatchObject({ columns: 1, rows: null, tileWidth: 304 });
    expect(gridSize(621, 430)).toMatchObject({ columns: 2, rows: 2 });
    expect(gridSize(619, 100)).toMatchObject({ columns: 1, rows: 1 });
  });

  it('keeps a free stored position and places an overlapping one anew, larger tiles first', () => {
    const p = placeCards([run('a', { col: 1, row: 0 }), run('b', { col: 1, row: 0 }), susp('s')], 2, 2);
    expect(p.tiles).toEqual([
      { id: 'a', col: 1, row: 0, w: 1, h: 1 },
      { id: 'b', col: 1, row: 1, w: 1, h: 1 },
      { id: 's', col: 0, row: 0, w: 1, h: 2 },
    ]);
    expect(p.hidden).toBe(0);
  });

  it('stacks two channel cards in one column, the table taking one column', () => {
    const p = placeCards([table('t1'), table('t2')], 1, null);
    expect(p.tiles.map((t) => [t.col, t.row, t.w])).toEqual([
      [0, 0, 1],
      [0, 1, 1],
    ]);
    expect(p.rows).toBe(2);
  });

  it('hides what a full grid cannot hold and warns on the plot card', () => {
    const p = placeCards([run('a'), run('b'), run('c')], 2, 1);
    expect(p.hidden).toBe(1);
    expect(hiddenWarning(p.hidden)).toBe('1 card hidden — make this row taller or wider');
    expect(hiddenWarning(3)).toBe('3 cards hidden — make this row taller or wider');
    expect(hiddenWarning(0)).toBeNull();
  });

  it('covers free cells with greedy blank tiles', () => {
    const p = placeCards([run('a', { col: 0, row: 0 })], 3, 2);
    expect(p.blanks).toEqual([
      { col: 1, row: 0, w: 2, h: 2 },
      { col: 0, row: 1, w: 1, h: 1 },
    ]);
  });
});

describe('moving cards', () => {
  it('swaps two 1 × 1 cards', () => {
    const { tiles } = placeCards([run('a'), run('b')], 2, 1);
    expect(moveTile(tiles, 'a', { col: 1, row: 0 }, 2, 1)).toEqual([
      { id: 'a', col: 1, row: 0, w: 1, h: 1 },
      { id: 'b', col: 0, row: 0, w: 1, h: 1 },
    ]);
  });

  it('moves a tall card down one row by shifting the card below it up', () => {
    const { tiles } = placeCards([susp('s', 'front', { col: 0, row: 0 }), run('a', { col: 0, row: 2 })], 1, 3);
    expect(moveTile(tiles, 's', { col: 0, row: 1 }, 1, 3)).toEqual([
      { id: 's', col: 0, row: 1, w: 1, h: 2 },
      { id: 'a', col: 0, row: 0, w: 1, h: 1 },
    ]);
  });

  it.each([
    ['a suspension card onto a 1 × 1 beside a table', { col: 1, row: 0 }],
    ['past the grid edge', { col: 2, row: 1 }],
  ])('refuses %s', (_, target) => {
    const { tiles } = placeCards(
      [susp('s', 'front', { col: 0, row: 0 }), run('a', { col: 1, row: 0 }), table('t', { col: 1, row: 1 })],
      3,
      2,
    );
    expect(moveTile(tiles, 's', target, 3, 2)).toBeNull();
  });
});

describe('card texts', () => {
  it.each([
    [999.4, '999 m'],
    [999.6, '1.00 km'],
    [12345, '12.35 km'],
    [NaN, '—'],
  ])('distance %d m reads %s', (m, text) => {
    expect(distanceText(m)).toBe(text);
  });

  it('writes moving time as m:ss, missing without a moving speed', () => {
    expect(movingTimeText(125.6, 12)).toBe('2:06');
    expect(movingTimeText(125.6, null)).toBe('—');
  });

  it('orders suspension rows its own way and shows no speed zones for the rear', () => {
    expect(suspensionLayout(susp('f') as never)).toEqual({ sag: true, rows: ['travelMin', 'travelMax', 'strokes'], speedZones: true });
    expect(suspensionLayout(susp('r', 'rear') as never).speedZones).toBe(false);
  });

  it('selects an event with half a second either side, clamped', () => {
    expect(eventRange(0.2, 1, 10)).toEqual({ start: 0, end: 1.7 });
    expect(eventRange(9.8, 1, 10)).toEqual({ start: 9.3, end: 10 });
  });

  it.each([
    [['air', 'bottomOutFront', 'bottomOutRear'], null, 'No air or bottom-outs in this range'],
    [['bottomOutRear'], 50, 'No rear bottom-outs in the first 50 events'],
    [[], null, 'No events in this range'],
  ])('empty events %j', (kinds, cut, text) => {
    expect(noEventsText(kinds, cut)).toBe(text);
  });

  it('writes braking speeds with a dash for a missing one', () => {
    expect(brakeSpeedText(31.6, 9.2)).toBe('32 → 9');
    expect(brakeSpeedText(null, 9.2)).toBe('– → 9');
    expect(brakeSpeedText(null, undefined)).toBe('–');
  });
});

describe('sparklines', () => {
  it.each([
    ['widened by a quarter of p5..p95 within min..max', { min: 0, max: 100, p5: 20, p95: 60 }, [10, 70]],
    ['clamped to min and max', { min: 15, max: 62, p5: 20, p95: 60 }, [15, 62]],
    ['min..max when p5 equals p95', { min: 0, max: 4, p5: 2, p95: 2 }, [0, 4]],
    ['one unit wide for a constant', { min: 3, max: 3, p5: 3, p95: 3 }, [2.5, 3.5]],
  ])('span %s', (_, stats, span) => {
    expect(displaySpan(stats)).toEqual(span);
  });

  it('groups overlapping channels of one unit and marks trimmed ones', () => {
    const groups = sparkGroups([
      { key: 'a', unit: 'mm', stats: { min: 0, max: 100, p5: 20, p95: 60 } },
      { key: 'b', unit: 'mm', stats: { min: 10, max: 70, p5: 20, p95: 60 } },
      { key: 'c', unit: 'g', stats: { min: 10, max: 70, p5: 20, p95: 60 } },
      { key: 'd', unit: 'mm', stats: { min: 500, max: 600, p5: 510, p95: 590 } },
    ]);
    expect(groups.map((g) => g.keys)).toEqual([['a', 'b'], ['c'], ['d']]);
    expect(groups[0]!.span).toEqual([10, 70]);
    expect([...groups[0]!.trimmed]).toEqual(['a']);
  });

  it('scales bars to the tallest, bad counts as 0', () => {
    expect(barHeights([2, -1, NaN, 4])).toEqual([0.5, 0, 0, 1]);
  });
});

describe('analysis reads', () => {
  it('keeps what is well formed and reads the rest as missing', () => {
    const analysis = {
      range: [0, 10] as [number, number],
      front: {
        sagPct: 28.5,
        travel: null,
        strokeCount: 12,
        bottomOuts: { count: 'x' },
        balance: { compression: [[10, 200], [null, 3], 'junk'], rebound: [], compressionFit: { slope: 5, intercept: 1, xMax: 40 }, reboundFit: null },
      },
      run: { distanceM: 999.6, events: [{ kind: 'air', startS: 2, durationS: 0.4, speedKmh: null }, { kind: 'air' }], braking: 'none' },
    };
    expect(endFigures(analysis, 'front')).toMatchObject({ sagPct: 28.5, travel: null, strokes: 12, bottomOuts: null, zones: null });
    expect(endFigures(analysis, 'rear')).toBeNull();
    expect(balanceFigures(analysis, 'front')).toEqual({
      compression: [[10, 200]],
      rebound: [],
      compressionFit: { slope: 5, intercept: 1, xMax: 40 },
      reboundFit: null,
    });
    const run = runFigures(analysis)!;
    expect(distanceText(run.distance)).toBe('1.00 km');
    expect(run.events).toEqual([{ kind: 'air', start: 2, duration: 0.4, speed: null }]);
    expect(run.braking).toEqual([]);
  });
});
