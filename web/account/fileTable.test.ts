// The file page's tables without Vue: which libraries show, the search with
// its digit-word rule, sorting, the footer, selecting what is shown, the
// delete list, and the export and import with their toasts.
import Fuse from 'fuse.js';
import { describe, expect, it, vi } from 'vitest';
import type { BikeInfo } from '@/bike/stored';
import type { SpringListing } from '@/bike/spring';
import { scriptedAccountContext } from './accountTesting';
import {
  BIKE_COLUMNS,
  createRowSearch,
  deleteLine,
  enabledFileTables,
  fileRows,
  footerText,
  fuzzyWordPieces,
  nextSort,
  SEARCH_THRESHOLD,
  selectShown,
  sortRows,
  type FileRow,
} from './fileTable';
import { EXPORT_FAILED, EXPORT_SAVE_FAILED, exportBikes, importBikes, importToast } from './fileTransfer';

let serial = 0;
function bike(fields: Partial<BikeInfo> = {}): BikeInfo {
  serial++;
  return {
    id: `bike${serial}`,
    brand: 'Kx',
    modelYear: '2024',
    modelName: 'Trail',
    version: '1.0',
    author: 'Rider',
    company: '',
    database: 1,
    checkedOutBy: '',
    isCheckedOut: 0,
    isReadOnly: 0,
    apiVersion: '1.0.0',
    selectedSize: 1,
    dateCreated: new Date(2024, 0, 1, 9, 5),
    dateUpdated: new Date(2024, 0, 2, 15, 30),
    ...fields,
  };
}

const shown = (rows: readonly FileRow[], query: string) => {
  const found = createRowSearch(rows)(query);
  return rows.filter((r) => !found || found.has(r.id)).map((r) => r.doc.modelName);
};

describe('which tables a user manages', () => {
  it.each([
    ['a user on their own', { app_admin: false }, ['Private Bikes', 'Private Springs']],
    ['a team member', { app_admin: false, team_id: 't1' }, ['Private Bikes', 'Team Bikes', 'Private Springs', 'Team Springs']],
    [
      'an administrator in a team',
      { app_admin: true, team_id: 't1' },
      ['Public Bikes', 'Private Bikes', 'Team Bikes', 'Public Springs', 'Private Springs', 'Team Springs'],
    ],
    ['no claims yet', null, ['Private Bikes', 'Private Springs']],
  ])('%s', (_, claims, labels) => {
    expect(enabledFileTables(claims).map((t) => t.label)).toEqual(labels);
  });
});

describe('search', () => {
  const rows = fileRows('bike', [
    bike({ modelYear: '2019', modelName: 'Enduro' }),
    bike({ modelYear: '2019', modelName: 'Endro' }),
    bike({ modelYear: '2020', modelName: 'Enduro Pro' }),
    bike({ modelYear: '2019', modelName: 'Trail' }),
    bike({ modelYear: '2021', modelName: 'Downhill', brand: 'Santa Enduro Works Long Brand Name' }),
    bike({ modelYear: '2023', modelName: 'Gx12 Edition' }),
  ]);

  it.each([
    ['an empty query shows every row', '   ', ['Enduro', 'Endro', 'Enduro Pro', 'Trail', 'Downhill', 'Gx12 Edition']],
    ['a year and a word: the year as typed, the word fuzzily', '2019 enduro', ['Enduro', 'Endro']],
    ['the word order does not matter', 'enduro 2019', ['Enduro', 'Endro']],
    ['a word matches anywhere in the row', 'works', ['Downhill']],
    ['a year alone is never fuzzy', '2022', []],
    ['a word holding a digit is matched as typed, case aside', 'gx12', ['Gx12 Edition']],
    ['a near miss of such a word matches nothing', 'gx13', []],
    ['every fuzzy word must match', 'enduro pro', ['Enduro Pro']],
  ])('%s', (_, query, names) => {
    expect(shown(rows, query)).toEqual(names);
  });
});

describe('search narrowing', () => {
  // The rows a plain fuzzy search over every row finds: what the narrowed search must find too.
  function everyRowSearched(rows: readonly FileRow[], query: string): string[] {
    const words = query.trim().split(/\s+/);
    const exact = words.filter((w) => /\d/.test(w)).map((w) => w.toLowerCase());
    const fuzzy = words.filter((w) => !/\d/.test(w));
    const fuse = new Fuse(rows as FileRow[], { keys: ['search'], threshold: SEARCH_THRESHOLD, ignoreLocation: true });
    const found = fuzzy.length ? fuse.search(fuzzy.length === 1 ? fuzzy[0]! : { $and: fuzzy.map((w) => ({ search: w })) }).map((r) => r.item) : rows;
    return found.filter((r) => exact.every((w) => r.search.toLowerCase().includes(w))).map((r) => r.id).sort();
  }
  const names = ['Enduro', 'Endro Lite', 'Trail Pro', 'Downhill', 'Cross Country', 'Gravel', 'Dirt Jump', 'Fatbike', 'Stre3t'];
  const rows = fileRows(
    'bike',
    Array.from({ length: 240 }, (_, i) =>
      bike({ brand: `Brand${i % 17}`, modelYear: String(2010 + (i % 15)), modelName: `${names[i % names.length]} ${i}`, author: i % 2 ? 'Pat Rider' : 'Sam' }),
    ),
  );
  const search = createRowSearch(rows);

  it.each([
    'e', 'en', 'endu', 'enduro', 'endruo', 'enduor', 'trial', 'trail pro', 'downhil', 'dowhnill', 'cross contry',
    'gravle 2019', 'rider', 'ridr sam', 'brand1', 'fatbke', 'crosscountry', 'stre3t', 'zzzz', 'a', 'pat rider enduro',
    'abcdefghijklmnopqrstuvwxyzabcdefghij',
  ])('"%s" finds what searching every row finds', (query) => {
    expect([...(search(query) ?? [])].sort()).toEqual(everyRowSearched(rows, query));
  });

  it.each([
    ['a short word is needed whole', 'end', ['end']],
    ['one error allowed: two pieces', 'enduro', ['end', 'uro']],
    ['two errors allowed: three pieces', 'downhills', ['dow', 'nhi', 'lls']],
  ])('%s', (_, word, pieces) => {
    expect(fuzzyWordPieces(word)).toEqual(pieces);
  });
});

describe('sorting', () => {
  // By text the first date sorts last ("01/02/2023" < "02/01/2024" < "15/12/2022").
  const docs = [
    bike({ modelName: 'Beta', dateCreated: new Date(2024, 0, 2) }),
    bike({ modelName: 'alpha', dateCreated: new Date(2022, 11, 15) }),
    bike({ modelName: 'Gamma', dateCreated: new Date(2023, 1, 1) }),
  ];
  const rows = fileRows('bike', docs);
  const names = (sort: ReturnType<typeof nextSort>) => sortRows(rows, sort, BIKE_COLUMNS).map((r) => r.doc.modelName);
  const column = (label: string) => BIKE_COLUMNS.findIndex((c) => c.label === label);

  it('dates sort by time, and a second press on the column reverses', () => {
    const first = nextSort(null, column('Created At'), BIKE_COLUMNS);
    expect(rows.map((r) => r.texts[column('Created At')])).toEqual(['02/01/2024', '15/12/2022', '01/02/2023']);
    expect(names(first)).toEqual(['alpha', 'Gamma', 'Beta']);
    expect(names(nextSort(first, column('Created At'), BIKE_COLUMNS))).toEqual(['Beta', 'Gamma', 'alpha']);
  });

  it('text sorts in the locale order; another column starts ascending', () => {
    const byDate = nextSort(nextSort(null, column('Created At'), BIKE_COLUMNS), column('Created At'), BIKE_COLUMNS);
    expect(names(nextSort(byDate, column('Model Name'), BIKE_COLUMNS))).toEqual(['alpha', 'Beta', 'Gamma']);
  });

  it('"Update Time" does not sort, and unsorted rows keep the list order', () => {
    expect(nextSort(null, column('Update Time'), BIKE_COLUMNS)).toBeNull();
    const byName = nextSort(null, column('Model Name'), BIKE_COLUMNS);
    expect(nextSort(byName, column('Update Time'), BIKE_COLUMNS)).toBe(byName);
    expect(names(null)).toEqual(['Beta', 'alpha', 'Gamma']);
    expect(rows[0]!.texts[column('Update Time')]).toBe('3:30 PM');
  });
});

describe('footer and selection', () => {
  it.each([
    [0, 0, 'No Data'],
    [10, 10, '10 Files'],
    [3, 10, '3 of 10 Files'],
    [0, 10, '0 of 10 Files'],
  ])('%i shown of %i: "%s"', (count, total, text) => {
    expect(footerText(count, total)).toBe(text);
  });

  it('selecting all under a search selects only the shown rows; clearing clears only them', () => {
    const rows = fileRows('bike', [bike({ modelName: 'Enduro' }), bike({ modelName: 'Trail' }), bike({ modelName: 'Enduro Pro' })]);
    const found = createRowSearch(rows)('enduro')!;
    const shownIds = rows.filter((r) => found.has(r.id)).map((r) => r.id);
    const all = selectShown(new Set([rows[1]!.id]), shownIds, true);
    expect([...all]).toEqual([rows[0]!.id, rows[2]!.id]);
    expect([...selectShown(new Set(rows.map((r) => r.id)), shownIds, false)]).toEqual([rows[1]!.id]);
  });

  it('the delete list names a bike by year, brand, name and version, a spring with length x stroke', () => {
    expect(deleteLine('bike', bike({ modelYear: '2025', brand: 'Kx', modelName: 'Trail', version: '2.1' }))).toBe('2025 Kx Trail 2.1');
    const spring = { id: 's1', brand: 'Fox', modelYear: '2024', modelName: 'Float X', shockLength: 210, shockStroke: 55 } as SpringListing;
    expect(deleteLine('spring', spring)).toBe('2024 Fox Float X 210x55');
  });
});

describe('export and import', () => {
  it.each([
    [{ imported: 3, skipped: 0, failed: 1 }, '3 imported, 1 failed.', 'warn'],
    [{ imported: 2, skipped: 4, failed: 0 }, '2 imported, 4 skipped (duplicates).', 'info'],
    [{ imported: 0, skipped: 5, failed: 0 }, '5 skipped (duplicates).', 'info'],
    [{ imported: 7, skipped: 0, failed: 0 }, '7 imported.', 'success'],
    [{ imported: 1, skipped: 1, failed: 1 }, '1 imported, 1 skipped (duplicates), 1 failed.', 'warn'],
    [{ imported: 0, skipped: 0, failed: 0 }, '0 imported.', 'success'],
  ])('import answering %o toasts "%s" at %s', async (counts, text, level) => {
    expect(importToast(counts)).toEqual({ text, level });
    const t = scriptedAccountContext();
    t.api.account.bulkImport.mockResolvedValueOnce({ error: false, status: 200, message: '', data: counts });
    expect(await importBikes(t.ctx, new File(['PK'], 'mine.zip'))).toBe(true);
    expect(t.toasts()).toEqual([[text, level]]);
  });

  it('a refused import adds no toast of its own (the REST client showed it)', async () => {
    const t = scriptedAccountContext();
    t.api.account.bulkImport.mockResolvedValueOnce({ error: true, status: 400, message: 'file: is not a ZIP archive', data: null });
    expect(await importBikes(t.ctx, new File(['text'], 'notes.zip'))).toBe(false);
    expect(t.toasts()).toEqual([]);
  });

  it('the archive is saved as "bikes.zip"; a failed export or save says so', async () => {
    const t = scriptedAccountContext();
    expect(await exportBikes(t.ctx)).toBe(true);
    expect(t.ctx.saveBlob).toHaveBeenCalledWith(expect.any(ArrayBuffer), 'bikes.zip');

    t.api.account.bulkExport.mockResolvedValueOnce({ error: true, status: 500, message: 'boom', data: null });
    expect(await exportBikes(t.ctx)).toBe(false);
    vi.mocked(t.ctx.saveBlob).mockRejectedValueOnce(new Error('Writing that file is not permitted'));
    expect(await exportBikes(t.ctx)).toBe(false);
    vi.mocked(t.ctx.saveBlob).mockResolvedValueOnce(null);
    expect(await exportBikes(t.ctx)).toBe(false);
    expect(t.toasts()).toEqual([
      [EXPORT_FAILED, 'error'],
      [EXPORT_SAVE_FAILED, 'error'],
    ]);
    expect(t.ctx.saveBlob).toHaveBeenCalledTimes(3);
  });
});
