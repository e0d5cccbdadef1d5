import { describe, expect, it, vi } from 'vitest';
import type { SpringListing } from '@/bike/spring';
import { rowWindow } from './rowWindow';
import {
  DISPLACEMENT_HEADER,
  SaveTexts,
  SpringTexts,
  buildSpring,
  checkSpringFile,
  coilRateEntry,
  createSpringSaver,
  convertTable,
  decideSave,
  defaultSpringForm,
  deleteColumn,
  facetOptions,
  heightEntry,
  interpolateColumn,
  moveColumn,
  olderCopiesText,
  pressureEntry,
  processTable,
  readSpringCsv,
  renameColumn,
  sagEntry,
  searchSprings,
  springChoices,
  springLabel,
  weightEntry,
  type SpringTable,
} from '.';

function table(csv: string): SpringTable {
  const read = readSpringCsv(csv);
  if ('error' in read) throw new Error(read.error.text);
  return read.table;
}
const texts = (notes: { text: string }[]) => notes.map((n) => n.text);

describe('reading a spring CSV', () => {
  it.each([
    [null, SpringTexts.noFile],
    [{ name: 'data.txt', size: 10 }, SpringTexts.notCsv],
    [{ name: 'data.csv', size: 2_097_153 }, SpringTexts.tooLarge],
    [{ name: 'data.CSV', size: 2_097_152 }, null],
  ])('checks the file %j', (file, message) => {
    expect(checkSpringFile(file)?.text ?? null).toBe(message);
  });

  it('takes the most common row length as the header, the longer on a tie, and drops a byte-order mark', () => {
    const t = table('\uFEFFdisp,"force, 1 token"\n\n0,1\n1,2,\n2,3,4\n');
    expect(t.headers).toEqual(['disp', 'force, 1 token', '']);
    expect(t.headerRow).toBe(0);
    // Rows 2,2,3 long (after trailing blanks): the length 2 wins.
    const tie = table('a,b\n1,2,3\nx,y,z\n');
    expect(tie.headerRow).toBe(1);
  });

  it.each([
    ['a,"b\n', SpringTexts.unreadable],
    ['PK\u0003\u0004\u0000\u0000', SpringTexts.unreadable],
    ['\n\n,,\n', SpringTexts.noData],
  ])('refuses %j', (csv, message) => {
    const read = readSpringCsv(csv);
    expect('error' in read && read.error.text).toBe(message);
  });
});

describe('processing the rows', () => {
  it('resamples 0, 2, 5 mm every 0.1 mm with the gap warning', () => {
    const out = processTable(table('Displacement,Force\n0.0,0\n2.0,200\n5.0,800\n'));
    expect(texts(out.notes)).toEqual([SpringTexts.gaps]);
    const rows = out.table!.rows;
    expect(rows).toHaveLength(51);
    expect(rows[0]).toEqual([0, 0]);
    expect(rows[10]).toEqual([1, 100]);
    expect(rows[50]).toEqual([5, 800]);
    expect(out.table!.headers).toEqual([DISPLACEMENT_HEADER, 'Force']);
    // The header of two words is names, not a skipped row.
    expect(out.table!.processed).toBe(true);
  });

  it('copies the first forces to 0 mm when the data starts later', () => {
    const out = processTable(table('d,a,b\n3,30,60\n3.5,35,70\n'));
    expect(texts(out.notes)).toContain(SpringTexts.zeroCopied);
    expect(out.table!.rows[0]).toEqual([0, 30, 60]);
    expect(out.table!.rows.at(-1)).toEqual([3.5, 35, 70]);
  });

  it('starts at 0 mm from negative displacements, interpolating the force there', () => {
    const out = processTable(table('d,f\n-1,0\n1,100\n'));
    expect(texts(out.notes)).toEqual([SpringTexts.negativeDropped]);
    expect(out.table!.rows[0]).toEqual([0, 50]);
    expect(out.table!.rows).toHaveLength(11);
  });

  it('builds nothing when the last displacement is negative', () => {
    const out = processTable(table('d,f\n-3,1\n-1,2\n'));
    expect(out.table).toBeNull();
    expect(out.notes).toEqual([{ text: SpringTexts.noPositive, level: 'error' }]);
  });

  it('counts skipped rows other than the header, sorts and drops near duplicates', () => {
    const one = processTable(table('d,f\n0.2,2\n0,0\n0.2000001,9\nx,1\n'));
    expect(texts(one.notes)).toEqual(['1 incomplete or non-numeric row was skipped.']);
    expect(one.table!.rows).toEqual([
      [0, 0],
      [0.1, 1],
      [0.2, 2],
    ]);
    const two = processTable(table('d,f\n0,0\n1,abc\n1,2,3\n0.5,5\n'));
    expect(texts(two.notes)).toEqual(['2 incomplete or non-numeric rows were skipped.']);
    expect(processTable(table('d,f\nx,y\n')).notes.at(-1)).toEqual({ text: SpringTexts.noValidRows, level: 'error' });
  });

  it('keeps a sample on its segment until it lies half a step past the segment end', () => {
    // Segment 0–0.16 has slope 0; 0.16–1 has slope 100/0.84. The sample at
    // 0.2 lies 0.04 past 0.16 and stays on the first segment.
    const out = processTable(table('d,f\n0,0\n0.16,0\n1,84\n'));
    expect(out.table!.rows[2]).toEqual([0.2, 0]);
    expect(out.table!.rows[3]).toEqual([0.3, 14]);
  });

  it('converts inches and pounds once, then processes', () => {
    const out = convertTable(table('in,lb\n0,0\n0.5,10\n'));
    expect(out.table!.converted).toBe(true);
    expect(out.table!.rows.at(-1)).toEqual([12.7, 44.482]);
    expect(convertTable(out.table!).table).toBe(out.table);
  });
});

describe('column edits', () => {
  const base = processTable(table('d,a,b\n0,0,10\n0.1,1,11\n')).table!;

  it.each([50, 0.5, '50'])('interpolates at %j after the left curve, five decimals', (percent) => {
    const out = interpolateColumn(base, 'mid', 2, 1, percent);
    if ('error' in out) throw new Error(out.error.text);
    expect(out.table.headers).toEqual([DISPLACEMENT_HEADER, 'a', 'mid', 'b']);
    expect(out.table.rows[1]).toEqual([0.1, 1, 6, 11]);
  });

  it('rounds interpolated values to five decimals and leaves non-numbers empty', () => {
    const t = { ...base, rows: [[0, 0, 1], [0.1, 'x', 1]] };
    const out = interpolateColumn(t, 'third', 1, 2, 1 / 3);
    expect('table' in out && out.table.rows.map((r) => r[2])).toEqual([0.33333, '']);
  });

  it.each([
    ['', 1, 2, 50],
    ['m', 1, 1, 50],
    ['m', 0, 2, 50],
    ['m', 1, 2, 101],
    ['m', 1, 2, 'x'],
  ])('refuses name %j from %j to %j at %j', (name, from, to, p) => {
    expect(interpolateColumn(base, name, from, to, p)).toEqual({ error: { text: SpringTexts.pickCurves, level: 'warn' } });
  });

  it('moves, deletes and renames curves, never the displacement column', () => {
    expect(moveColumn(base, 1, 1).headers).toEqual([DISPLACEMENT_HEADER, 'b', 'a']);
    expect(moveColumn(base, 1, 1).rows[0]).toEqual([0, 10, 0]);
    expect(moveColumn(base, 1, -1)).toBe(base);
    expect(deleteColumn(base, 1).rows[1]).toEqual([0.1, 11]);
    expect(deleteColumn(base, 0)).toBe(base);
    expect(renameColumn(base, 2, 'a').headerErrors).toEqual([null, SpringTexts.duplicateName, SpringTexts.duplicateName]);
    expect(renameColumn(base, 2, ' ').headerErrors).toEqual([null, null, SpringTexts.nameRequired]);
  });
});

describe('entry guesses', () => {
  it.each(['1.8', '180', '71', "5'11", '1800', '180 cm', '1.8m', '5.9 ft', '71in'])('height %s is about 1800 mm', (text) => {
    const out = heightEntry(text);
    expect('value' in out && Math.abs(out.value - 1800) < 5).toBe(true);
  });

  it.each([
    [weightEntry, '75', 735.5, 1],
    [weightEntry, '165', 734.0, 1],
    [weightEntry, '700 N', 700, 3],
    [weightEntry, '75 lb', 333.6, 1],
    [coilRateEntry, '400', 70.05, 2],
    [coilRateEntry, '90', 90, 6],
    [coilRateEntry, '100 lb/in', 17.51, 2],
    [coilRateEntry, '200 N/mm', 200, 6],
    [pressureEntry, '40', 40, 6],
    [pressureEntry, '60', 4.137, 3],
    [pressureEntry, '20 psi', 1.379, 3],
    [pressureEntry, '80 bar', 80, 6],
    [sagEntry, '30', 0.3, 6],
    [sagEntry, '0.25', 0.25, 6],
  ] as const)('%o reads %s as %d', (entry, text, value, digits) => {
    const out = entry(text);
    expect('value' in out).toBe(true);
    if ('value' in out) expect(out.value).toBeCloseTo(value, digits);
  });

  it.each([
    [heightEntry, '-180'],
    [heightEntry, '0'],
    [weightEntry, '-75'],
    [coilRateEntry, 'abc'],
    [pressureEntry, '-3'],
    [sagEntry, '120'],
    [sagEntry, 'x'],
  ] as const)('%o refuses %s', (entry, text) => {
    expect('error' in entry(text)).toBe(true);
  });
});

const listing = (over: Partial<SpringListing>): SpringListing => ({
  id: 'x',
  author: '',
  brand: 'Acme',
  apiVersion: '0.1.0',
  modelYear: '2024',
  modelName: 'Air',
  dateCreated: new Date(0),
  dateUpdated: new Date(0),
  shockStroke: 55,
  shockLength: 185,
  ...over,
});

describe('spring loader', () => {
  const springs = [
    listing({ id: 'old', dateUpdated: new Date(1) }),
    listing({ id: 'new', dateUpdated: new Date(5) }),
    listing({ id: 'mid', dateUpdated: new Date(3) }),
    listing({ id: 'long', shockLength: 210, shockStroke: 55 }),
    listing({ id: 'other', brand: 'Ölflex', modelName: 'Coil 2', shockLength: 230, shockStroke: 65 }),
  ];

  it('keeps the latest of each identity and counts its copies', () => {
    const choices = springChoices(springs, { brand: null, length: null, stroke: null });
    expect(choices.map((c) => [c.listing.id, c.copies])).toEqual([
      ['new', 3],
      ['long', 1],
      ['other', 1],
    ]);
  });

  it('offers the values left by the other facets and ignores a combination that matches nothing', () => {
    expect(facetOptions(springs, { brand: 'Acme', length: null, stroke: null })).toEqual({
      brand: ['Acme', 'Ölflex'],
      length: [185, 210],
      stroke: [55],
    });
    expect(facetOptions(springs, { brand: null, length: 230, stroke: null }).brand).toEqual(['Ölflex']);
    expect(springChoices(springs, { brand: 'Acme', length: 230, stroke: null })).toHaveLength(3);
  });

  it.each([
    [{ brand: null, length: null, stroke: null }, 'Acme Air 2024 · 185 × 55'],
    [{ brand: 'Acme', length: null, stroke: null }, 'Air 2024 · 185 × 55'],
    [{ brand: null, length: 185, stroke: null }, 'Acme Air 2024 · 55mm'],
    [{ brand: null, length: null, stroke: 55 }, 'Acme Air 2024 · 185mm'],
    [{ brand: null, length: 185, stroke: 55 }, 'Acme Air 2024'],
  ])('labels under %j', (facets, label) => {
    expect(springLabel(listing({}), facets)).toBe(label);
  });

  it('matches typed word starts, ignoring case and accents, at most six', () => {
    const choices = springChoices(springs, { brand: null, length: null, stroke: null });
    expect(searchSprings(choices, 'olf co').map((c) => c.listing.id)).toEqual(['other']);
    expect(searchSprings(choices, 'ir')).toEqual([]);
    const many = springChoices(
      Array.from({ length: 9 }, (_, i) => listing({ modelName: `M${i}` })),
      { brand: null, length: null, stroke: null },
    );
    expect(searchSprings(many, 'acme')).toHaveLength(6);
  });
});

describe('saving', () => {
  const processed = processTable(table('d,0 spacers,1 spacer\n0,0,0\n0.2,20,30\n')).table!;
  const form = { ...defaultSpringForm(1), brand: 'Acme', modelName: 'Air', basePressure: '200' };

  it('builds the spring with the pressure in bar and a table the schema accepts', () => {
    const out = buildSpring(form, processed);
    if ('error' in out) throw new Error(out.error);
    expect(out.spring.basePressure).toBeCloseTo(13.79, 2);
    expect(out.spring.volumeSpacers).toEqual(['0 spacers', '1 spacer']);
    expect(out.spring.data['0.1']).toEqual([10, 15]);
    expect(buildSpring({ ...form, units: 'bar', shockLength: 'x' }, processed)).toMatchObject({
      spring: { basePressure: 200, shockLength: 185 },
    });
  });

  it('refuses bad names and tables that are not 0.1 mm apart', () => {
    expect(buildSpring(form, renameColumn(processed, 2, '0 spacers'))).toEqual({ error: SaveTexts.badNames });
    expect(buildSpring(form, { ...processed, rows: [[0, 1, 2], [0.3, 1, 2]] })).toEqual({ error: SaveTexts.invalidSpring });
    expect(buildSpring(form, { ...processed, rows: [[0, 1, 'x']] })).toEqual({ error: SaveTexts.invalidSpring });
  });

  it('overwrites a match, else a spring loaded from the same library', () => {
    const loaded = { id: 'L', author: 'me', dateCreated: new Date(2), database: 1 as const };
    expect(decideSave(listing({ id: 'M' }), loaded, 1)).toMatchObject({ kind: 'overwrite', id: 'M' });
    expect(decideSave(null, loaded, 1)).toMatchObject({ kind: 'overwrite', id: 'L' });
    expect(decideSave(null, loaded, 2)).toEqual({ kind: 'new' });
    expect([olderCopiesText(1), olderCopiesText(2)]).toEqual([
      '1 older copy of this spring exists. They can be deleted in Files.',
      '2 older copies of this spring exist. They can be deleted in Files.',
    ]);
  });
});

describe('the two presses of the save button', () => {
  const processed = processTable(table('d,0 spacers\n0,0\n0.2,20\n')).table!;
  const form = { ...defaultSpringForm(1), brand: 'Acme', modelName: 'Air' };
  const found = (match: SpringListing | null, duplicates = 0) => ({ error: false, status: 'success', message: '', data: { match, duplicates } });

  function saver(over: Partial<Parameters<typeof createSpringSaver>[0]> = {}) {
    const toasts: string[] = [];
    const steps: string[] = [];
    const saveSpring = vi.fn(async (spring: unknown) => ({ error: false, data: spring as never }));
    const s = createSpringSaver({
      claims: () => ({ sub: 'u' }),
      findSpring: async () => found(null),
      saveSpring,
      toast: (text) => void toasts.push(text),
      onStep: (step, d) => void steps.push(d ? `${step}:${d.kind}` : step),
      ...over,
    });
    return { s, toasts, steps, saveSpring };
  }

  it('checks, then saves a new spring and returns to the first press', async () => {
    const { s, steps, saveSpring } = saver();
    expect(await s.press(form, processed, null)).toBeNull();
    expect(steps.at(-1)).toBe('confirm:new');
    const saved = await s.press(form, processed, null);
    expect(saved?.brand).toBe('Acme');
    expect(saveSpring).toHaveBeenCalledWith(expect.objectContaining({ brand: 'Acme' }), { sub: 'u' }, { kind: 'new' });
    expect(s.step()).toBe('first');
  });

  it('offers to overwrite a match and announces older copies', async () => {
    const { s, steps, toasts } = saver({ findSpring: async () => found(listing({ id: 'M' }), 2) });
    await s.press(form, processed, null);
    expect(steps.at(-1)).toBe('confirm:overwrite');
    expect(toasts).toEqual([olderCopiesText(2)]);
  });

  it('drops a check answered after the form or table changed', async () => {
    let answer: (v: ReturnType<typeof found>) => void = () => {};
    const { s } = saver({ findSpring: () => new Promise((ok) => (answer = ok)) });
    const pressed = s.press(form, processed, null);
    s.changed();
    answer(found(null));
    await pressed;
    expect(s.step()).toBe('first');
  });

  it.each([
    ['timeout', 'Timed out checking the database for this spring.', SaveTexts.offline],
    ['unavailable', 'down', SaveTexts.offline],
    ['permission-denied', 'no', SaveTexts.checkFailed],
  ])('a failed check (%s) is told and returns to the first press', async (status, message, text) => {
    const { s, toasts } = saver({ findSpring: async () => ({ error: true, status, message, data: null }) });
    await s.press(form, processed, null);
    expect(toasts).toEqual([text]);
    expect(s.step()).toBe('first');
  });

  it('a failed save keeps the decision; no user, a bad library or a bad table never reach the cloud', async () => {
    const failing = saver({ saveSpring: async () => ({ error: true, data: null }) });
    await failing.s.press(form, processed, null);
    expect(await failing.s.press(form, processed, null)).toBeNull();
    expect(failing.toasts).toEqual([SaveTexts.saveFailed]);
    expect(failing.s.step()).toBe('confirm');

    const find = vi.fn(async () => found(null));
    const cases: [Partial<Parameters<typeof createSpringSaver>[0]>, typeof form, SpringTable, string][] = [
      [{ claims: () => null }, form, processed, SaveTexts.noUser],
      [{}, { ...form, database: 3 }, processed, SaveTexts.badLibrary],
      [{}, form, renameColumn(processed, 1, ''), SaveTexts.badNames],
    ];
    for (const [over, f, t, text] of cases) {
      const { s, toasts } = saver({ ...over, findSpring: find });
      await s.press(f, t, null);
      expect(toasts).toEqual([text]);
    }
    expect(find).not.toHaveBeenCalled();
  });
});

describe('the rows the table draws', () => {
  const base = { viewport: 100, rowHeight: 10, total: 1000, margin: 5 };
  it.each([
    ['at the top', 0, { first: 0, end: 16, above: 0, below: 9840 }],
    ['with the header in view', -40, { first: 0, end: 16, above: 0, below: 9840 }],
    ['in the middle', 5000, { first: 495, end: 516, above: 4950, below: 4840 }],
    ['at the end', 9900, { first: 984, end: 1000, above: 9840, below: 0 }],
    ['past the end', 50_000, { first: 984, end: 1000, above: 9840, below: 0 }],
  ])('%s', (_, scrolled, expected) => {
    expect(rowWindow({ ...base, scrolled })).toEqual(expected);
  });

  it('draws a few rows of a short table, and nothing of an empty one', () => {
    expect(rowWindow({ ...base, total: 3, scrolled: 0 })).toEqual({ first: 0, end: 3, above: 0, below: 0 });
    expect(rowWindow({ ...base, total: 0, scrolled: 0 })).toEqual({ first: 0, end: 0, above: 0, below: 0 });
    expect(rowWindow({ ...base, rowHeight: 0, viewport: Number.NaN, scrolled: 0 })).toMatchObject({ first: 0, end: 6 });
  });
});
