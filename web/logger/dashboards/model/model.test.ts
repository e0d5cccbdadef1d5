import { describe, expect, it } from 'vitest';
import {
  DEFAULT_COLORS,
  PALETTE,
  PRESET_DASHBOARDS,
  contrastRatio,
  daqDashboardSchema,
  defaultDashboardName,
  dragPreview,
  dragTarget,
  keyboardMove,
  moveGutter,
  movePlot,
  nextColor,
  oklabDistance,
  readSummary,
  repairDashboard,
  uniqueCopyName,
  type Layout,
  type RowBox,
} from '.';

const line = (id: string) => ({ id, name: id, type: 'line', xAxis: 'time', yAxis: [{ key: 'front_filtered', color: '#007aa2' }] });
const plotsOf = (...ids: string[]) => Object.fromEntries(ids.map((id) => [id, line(id)]));
const row = (id: string, ids: string[], spans?: number[], height: number | null = null) => ({
  id,
  height,
  cells: ids.map((plotId, i) => ({ plotId, span: spans?.[i] ?? 24 / ids.length })),
});
const shape = (layout: Layout) => layout.map((r) => r.cells.map((c) => `${c.plotId}:${c.span}`).join(' '));
let counter = 0;
const ids = () => `new-${++counter}`;

describe('repairing a stored dashboard', () => {
  const stored = (layout: unknown, plots = plotsOf('a', 'b', 'c', 'd', 'e', 'f')) => ({ id: 'd1', database: 1, name: 'Mine', plots, layout });

  it('cuts a six-cell row into 4 + 2 with equal spans, the second piece named after its first plot', () => {
    const out = repairDashboard(stored([{ id: 'r', height: null, cells: 'abcdef'.split('').map((plotId) => ({ plotId, span: 4 })) }]))!;
    expect(shape(out.layout)).toEqual(['a:6 b:6 c:6 d:6', 'e:12 f:12']);
    expect(out.layout.map((r) => r.id)).toEqual(['r', 'row-e']);
  });

  it.each([
    [333, 320],
    [1000, 920],
    [150, 200],
    [undefined, null],
    ['tall', null],
  ])('snaps a stored height %o to %o', (height, expected) => {
    const out = repairDashboard(stored([{ id: 'r', height, cells: [{ plotId: 'a', span: 24 }] }], plotsOf('a')))!;
    expect(out.layout[0]!.height).toBe(expected);
  });

  it('keeps a plot placed twice in its first row, drops missing plots and appends unplaced ones', () => {
    const out = repairDashboard(
      stored([row('r1', ['a', 'b'], [18, 6]), row('r2', ['b', 'ghost', 'c'], [6, 6, 12])], plotsOf('a', 'b', 'c', 'd')),
    )!;
    expect(shape(out.layout)).toEqual(['a:18 b:6', 'c:24', 'd:24']);
    expect(daqDashboardSchema.safeParse(out).success).toBe(true);
  });

  it('drops invalid plots and makes repeated row ids unique', () => {
    const plots = { ...plotsOf('a', 'b'), bad: { id: 'bad', name: '', type: 'histogram', xAxis: 'time', yAxis: [] } };
    const out = repairDashboard(stored([row('r', ['a']), row('r', ['b', 'bad']), row('', ['c'])], plots), () => 'made')!;
    expect(Object.keys(out.plots)).toEqual(['a', 'b']);
    expect(out.layout.map((r) => r.id)).toEqual(['r', 'made']);
  });

  it('leaves out a dashboard that is not one', () => {
    expect(repairDashboard({ id: 'x', plots: {}, layout: [] })).toBeNull();
    expect(repairDashboard('dashboard')).toBeNull();
  });
});

describe('moving plots', () => {
  const layout: Layout = [row('r1', ['a', 'b']), row('r2', ['c']), row('r3', ['d', 'e', 'f', 'g'])] as Layout;

  it.each<[string, string, Parameters<typeof movePlot>[2], string[] | null]>([
    ['reorders within its row', 'a', { kind: 'into', row: 0, index: 1 }, ['b:12 a:12', 'c:24', 'd:6 e:6 f:6 g:6']],
    ['joins another row with equal spans', 'c', { kind: 'into', row: 0, index: 1 }, ['a:8 c:8 b:8', 'd:6 e:6 f:6 g:6']],
    ['is refused by a full foreign row', 'a', { kind: 'into', row: 2, index: 0 }, null],
    ['goes to a new row at the end', 'a', { kind: 'newRow', before: 3 }, ['b:24', 'c:24', 'd:6 e:6 f:6 g:6', 'a:24']],
    ['does nothing as a lone plot right after its own row', 'c', { kind: 'newRow', before: 2 }, null],
  ])('%s', (_, plotId, target, expected) => {
    const out = movePlot(layout, plotId, target, ids);
    expect(out && shape(out)).toEqual(expected);
  });

  it.each<[string, 'ArrowLeft' | 'ArrowRight' | 'ArrowUp' | 'ArrowDown', string[] | null]>([
    ['g', 'ArrowDown', ['a:12 b:12', 'c:24', 'd:8 e:8 f:8', 'g:24']],
    ['c', 'ArrowLeft', ['a:8 b:8 c:8', 'd:6 e:6 f:6 g:6']],
    ['b', 'ArrowRight', ['a:24', 'b:12 c:12', 'd:6 e:6 f:6 g:6']],
    ['c', 'ArrowDown', ['a:12 b:12', 'd:6 e:6 f:6 g:6', 'c:24']],
    ['f', 'ArrowUp', ['a:12 b:12', 'c:12 f:12', 'd:8 e:8 g:8']],
    ['a', 'ArrowUp', ['a:24', 'b:24', 'c:24', 'd:6 e:6 f:6 g:6']],
  ])('Alt+Arrow: %s %s', (plotId, key, expected) => {
    const out = keyboardMove(layout, plotId, key);
    expect(out && shape(out)).toEqual(expected);
  });

  it('cannot move the only plot of the last row further down, nor of the first row up', () => {
    const lone: Layout = [row('r1', ['a']), row('r2', ['b'])] as Layout;
    expect(keyboardMove([row('r1', ['a', 'b']), row('r2', ['c'])] as Layout, 'c', 'ArrowDown')).toBeNull();
    expect(movePlot(lone, 'b', { kind: 'newRow', before: 2 })).toBeNull();
    expect(keyboardMove([row('r1', ['a']), row('r2', ['b', 'c'])] as Layout, 'a', 'ArrowUp')).toBeNull();
  });

  describe('drag targets', () => {
    // Rows 100 px tall, 20 px apart; cells side by side, 100 px wide each.
    const boxes: RowBox[] = layout.map((r, i) => ({
      top: i * 120,
      bottom: i * 120 + 100,
      cells: r.cells.map((c, j) => ({ plotId: c.plotId, left: j * 100, right: j * 100 + 100, top: i * 120, bottom: i * 120 + 100 })),
    }));
    it.each<[string, string, number, number, ReturnType<typeof dragTarget>]>([
      ['top band of a row: a new row before it', 'a', 50, 250, { kind: 'newRow', before: 2 }],
      ['bottom band: a new row after it', 'a', 50, 95, { kind: 'newRow', before: 1 }],
      ['middle of a foreign row: into it by the cells before the point', 'c', 160, 50, { kind: 'into', row: 0, index: 2 }],
      ['middle of a full foreign row: a new row by its half', 'a', 50, 260, { kind: 'newRow', before: 2 }],
      ['lower half of a full foreign row', 'a', 50, 290, { kind: 'newRow', before: 3 }],
      ['between rows: before the first row below', 'a', 50, 110, { kind: 'newRow', before: 1 }],
      ['right below its own lone row: no target', 'c', 50, 230, null],
      ['where it is: no target', 'a', 50, 50, null],
    ])('%s', (_, plotId, x, y, expected) => {
      expect(dragTarget(layout, boxes, plotId, x, y)).toEqual(expected);
    });

    it('shows a hollow row where a vanishing row was', () => {
      const preview = dragPreview(layout, 'c', { kind: 'into', row: 0, index: 2 });
      expect(shape(preview.rows)).toEqual(['a:8 b:8 c:8', 'd:6 e:6 f:6 g:6']);
      expect(preview.hollow).toBe(1);
      expect(dragPreview(layout, 'a', { kind: 'newRow', before: 3 }).hollow).toBeNull();
    });
  });
});

describe('gutters', () => {
  it.each([
    [[12, 12], 0, 3, [15, 9]],
    [[12, 12], 0, 10, [18, 6]],
    [[12, 12], 0, -10, [6, 18]],
    [[6, 6, 12], 1, -2, [6, 6, 12]],
    [[8, 8, 8], 1, 1, [8, 9, 7]],
  ])('spans %o moved at gutter %d by %d give %o', (spans, gutter, by, expected) => {
    expect(moveGutter(spans, gutter, by)).toEqual(expected);
  });
});

describe('colours', () => {
  it('takes the first unused default colour, compared without case', () => {
    expect(nextColor(['#007AA2'])).toBe('#dd6663');
  });

  it('with all seven defaults used, picks a readable palette colour farthest from all of them', () => {
    const used = [...DEFAULT_COLORS];
    const picked = nextColor(used);
    expect(DEFAULT_COLORS as readonly string[]).not.toContain(picked);
    const readable = PALETTE.filter((c) => contrastRatio(c, '#ffffff') >= 2.5 && contrastRatio(c, '#251f26') >= 2.5);
    expect(readable).toContain(picked);
    const nearest = (c: string) => Math.min(...used.map((u) => oklabDistance(c, u)));
    for (const other of readable) expect(nearest(picked)).toBeGreaterThanOrEqual(nearest(other));
    expect(nextColor([...used, 'not a colour'])).toBe(picked);
  });
});

describe('names', () => {
  it.each([
    [[], 'New Dashboard'],
    [['Alpha', 'Beta'], 'New Dashboard'],
    [['New Dashboard'], 'New Dashboard 1'],
    [['New Dashboard 4', 'Trail runs'], 'New Dashboard 5'],
    [['Run 12', 'New Dashboard 4'], 'New Dashboard 13'],
  ])('names after %o: %s', (names, expected) => {
    expect(defaultDashboardName(names)).toBe(expected);
  });

  it('makes a copy name unique', () => {
    expect(uniqueCopyName('Basic', ['Basic', 'Mine'])).toBe('Basic 2');
    expect(uniqueCopyName('Basic', ['Basic 2', 'Basic 3'])).toBe('Basic 4');
  });
});

describe('reading a summary block leniently', () => {
  it('drops what does not fit and keeps the rest in the fixed orders', () => {
    const made: string[] = [];
    const read = readSummary(
      {
        cards: [
          { id: 'a', kind: 'suspension', end: 'front', fields: ['strokes', 'sag', 'bogus'] },
          { id: 'a', kind: 'run', fields: ['airTime'] },
          { kind: 'channel', title: 'T', series: [{ key: 'lat_g', color: '#111111' }, { key: 'lat_g', color: '#222222' }, { key: 'x' }], stats: ['max', 'min'] },
          { id: 'e', kind: 'events', kinds: ['nope'] },
          { id: 's', kind: 'suspension', end: 'middle', fields: ['sag'] },
          { id: 'w', kind: 'wheel' },
          { id: 'b', kind: 'braking', position: { col: 1, row: -1 } },
        ],
      },
      () => {
        made.push(`id${made.length}`);
        return made[made.length - 1]!;
      },
    );
    expect(read.cards).toEqual([
      { id: 'a', position: null, kind: 'suspension', end: 'front', fields: ['sag', 'strokes'] },
      { id: 'id0', position: null, kind: 'run', fields: ['airTime'] },
      { id: 'id1', position: null, kind: 'channel', title: 'T', series: [{ key: 'lat_g', color: '#111111' }], stats: ['min', 'max'], distribution: false },
      { id: 'b', position: null, kind: 'braking' },
    ]);
    expect(readSummary('nothing').cards).toEqual([]);
  });
});

describe('presets', () => {
  it('are valid dashboards with preset ids, row ids and equal spans', () => {
    expect(PRESET_DASHBOARDS.map((d) => d.name)).toEqual(['Basic', 'Suspension Analysis', 'Frequency', 'Chassis']);
    for (const preset of PRESET_DASHBOARDS) {
      expect(daqDashboardSchema.safeParse(preset).success).toBe(true);
      expect(preset.layout.map((r) => r.id)).toEqual(preset.layout.map((_, n) => `${preset.id}-row-${n}`));
    }
    const summary = PRESET_DASHBOARDS[1]!.plots['preset-suspension-analysis-summary']!.summary!.cards;
    expect(summary.map((c) => (c.kind === 'suspension' ? c.end : c.kind))).toEqual(['front', 'shock', 'rear', 'channel']);
    expect(summary[3]!.id).toBe('preset-suspension-analysis-summary-card-3');
  });
});
