// The file page's tables: which libraries a user may manage, the columns of
// bikes and springs, the rows' texts, sorting, the search, the footer and the
// selection. Plain functions; `FileTable.vue` holds the state.
import Fuse from 'fuse.js';
import { formatClockTime, formatDateAs } from '@/shared';
import type { BikeInfo } from '@/bike/stored';
import type { SpringListing } from '@/bike/spring';
import { LibraryScope, type UserClaims } from '@/cloud/documents/claims';

export type FileKind = 'bike' | 'spring';
export type FileTableKey = 'publicBikes' | 'privateBikes' | 'teamBikes' | 'publicSprings' | 'privateSprings' | 'teamSprings';
export type FileDocument = BikeInfo | SpringListing;

export interface FileTableDef {
  key: FileTableKey;
  label: string;
  kind: FileKind;
  library: 0 | 1 | 2;
}

type Access = Pick<UserClaims, 'app_admin'> & Partial<Pick<UserClaims, 'team_id'>>;

const TABLES: readonly (FileTableDef & { enabled: (claims: Access) => boolean })[] = [
  { key: 'publicBikes', label: 'Public Bikes', kind: 'bike', library: LibraryScope.PUBLIC, enabled: (c) => c.app_admin },
  { key: 'privateBikes', label: 'Private Bikes', kind: 'bike', library: LibraryScope.PRIVATE, enabled: () => true },
  { key: 'teamBikes', label: 'Team Bikes', kind: 'bike', library: LibraryScope.TEAM, enabled: (c) => !!c.team_id },
  { key: 'publicSprings', label: 'Public Springs', kind: 'spring', library: LibraryScope.PUBLIC, enabled: (c) => c.app_admin },
  { key: 'privateSprings', label: 'Private Springs', kind: 'spring', library: LibraryScope.PRIVATE, enabled: () => true },
  { key: 'teamSprings', label: 'Team Springs', kind: 'spring', library: LibraryScope.TEAM, enabled: (c) => !!c.team_id },
];

/** The tables the claims may manage, in their fixed order (the private ones always). */
export function enabledFileTables(claims: Access | null): FileTableDef[] {
  return TABLES.filter((t) => (claims ? t.enabled(claims) : t.library === LibraryScope.PRIVATE)).map(
    ({ enabled: _enabled, ...def }) => def,
  );
}

export interface FileColumn {
  label: string;
  /** Dates sort by time; "Update Time" does not sort. */
  sort: 'text' | 'time' | null;
  text: (doc: FileDocument) => string;
  /** The time of a date column, in milliseconds. */
  time?: (doc: FileDocument) => number;
}

// The table's date texts ("dd/mm/yyyy" and the clock time of the shared date
// texts) from formatters made once: a table of 2,000 rows formats 6,000
// dates, and making a formatter for each costs far more than the format.
let dayFormat: Intl.DateTimeFormat | null = null;
let clockFormat: Intl.DateTimeFormat | null = null;
const validDate = (date: Date) => !Number.isNaN(date.getTime());
const dayText = (date: Date) => (validDate(date) ? (dayFormat ??= new Intl.DateTimeFormat('en-DE')).format(date) : formatDateAs(date, 'dd/mm/yyyy'));
const clockText = (date: Date) =>
  validDate(date) ? (clockFormat ??= new Intl.DateTimeFormat('en-US', { hour: 'numeric', minute: '2-digit' })).format(date) : formatClockTime(date);

const textOf = (key: 'brand' | 'modelYear' | 'modelName' | 'author') => (doc: FileDocument) => String(doc[key] ?? '');
const dateColumn = (label: string, key: 'dateCreated' | 'dateUpdated'): FileColumn => ({
  label,
  sort: 'time',
  text: (doc) => dayText(doc[key]),
  time: (doc) => doc[key].getTime(),
});
const UPDATE_TIME: FileColumn = { label: 'Update Time', sort: null, text: (doc) => clockText(doc.dateUpdated) };

export const BIKE_COLUMNS: readonly FileColumn[] = [
  { label: 'Brand', sort: 'text', text: textOf('brand') },
  { label: 'Model Year', sort: 'text', text: textOf('modelYear') },
  { label: 'Model Name', sort: 'text', text: textOf('modelName') },
  { label: 'Version', sort: 'text', text: (doc) => ('version' in doc ? doc.version : '') },
  { label: 'Author', sort: 'text', text: textOf('author') },
  dateColumn('Created At', 'dateCreated'),
  dateColumn('Updated At', 'dateUpdated'),
  UPDATE_TIME,
];

export const SPRING_COLUMNS: readonly FileColumn[] = [
  { label: 'Brand', sort: 'text', text: textOf('brand') },
  { label: 'Model Year', sort: 'text', text: textOf('modelYear') },
  { label: 'Model Name', sort: 'text', text: textOf('modelName') },
  { label: 'Author', sort: 'text', text: textOf('author') },
  { label: 'Length', sort: 'text', text: (doc) => ('shockLength' in doc ? String(doc.shockLength) : '') },
  { label: 'Stroke', sort: 'text', text: (doc) => ('shockStroke' in doc ? String(doc.shockStroke) : '') },
  dateColumn('Created At', 'dateCreated'),
  dateColumn('Updated At', 'dateUpdated'),
  UPDATE_TIME,
];

export const columnsOf = (kind: FileKind): readonly FileColumn[] => (kind === 'bike' ? BIKE_COLUMNS : SPRING_COLUMNS);

export interface FileRow {
  id: string;
  /** The column texts, in column order. */
  texts: string[];
  /** The sort keys: the time of date columns, else the text. */
  keys: (string | number)[];
  /** The column texts joined by blanks: what the search reads. */
  search: string;
  doc: FileDocument;
}

export function fileRows(kind: FileKind, docs: readonly FileDocument[]): FileRow[] {
  const columns = columnsOf(kind);
  return docs.map((doc) => {
    const texts = columns.map((c) => c.text(doc));
    const keys = columns.map((c, i) => (c.time ? c.time(doc) : texts[i]!));
    return { id: doc.id, texts, keys, search: texts.join(' '), doc };
  });
}

export interface SortState {
  column: number;
  asc: boolean;
}

/** A header press: the column ascending, or the other way round on a second press; null for a column that does not sort. */
export function nextSort(current: SortState | null, column: number, columns: readonly FileColumn[]): SortState | null {
  if (!columns[column]?.sort) return current;
  return current?.column === column ? { column, asc: !current.asc } : { column, asc: true };
}

let collator: Intl.Collator | null = null;
const localeOrder = (): Intl.Collator => (collator ??= new Intl.Collator(globalThis.navigator?.language || undefined));

/** The rows in the sort's order (stable); without a sort, in the list's order. */
export function sortRows(rows: readonly FileRow[], sort: SortState | null, columns: readonly FileColumn[]): FileRow[] {
  const column = sort ? columns[sort.column] : undefined;
  if (!sort || !column?.sort) return [...rows];
  const c = sort.column;
  const sign = sort.asc ? 1 : -1;
  const compare =
    column.sort === 'time'
      ? (a: FileRow, b: FileRow) => (a.keys[c] as number) - (b.keys[c] as number)
      : (a: FileRow, b: FileRow) => localeOrder().compare(a.keys[c] as string, b.keys[c] as string);
  return [...rows].sort((a, b) => sign * compare(a, b));
}

export const SEARCH_THRESHOLD = 0.3;
// Longer words are split by the fuzzy search into parts scored on their own.
const LONGEST_SEARCH_WORD = 32;

/**
 * Pieces of a fuzzy word of which a row must hold at least one as typed for
 * the word to match it: a match within the threshold has at most k errors in
 * the word (k / length within it), and k errors leave at least one of k + 1
 * pieces untouched. Rows without any piece need no fuzzy scoring.
 */
export function fuzzyWordPieces(word: string): string[] {
  const w = word.toLowerCase();
  if (w.length > LONGEST_SEARCH_WORD) return [''];
  let errors = 0;
  while ((errors + 1) / w.length <= SEARCH_THRESHOLD) errors++;
  const parts = errors + 1;
  return Array.from({ length: parts }, (_, i) =>
    w.slice(Math.floor((i * w.length) / parts), Math.floor(((i + 1) * w.length) / parts)),
  );
}

/**
 * A search over the rows: the ids of the rows that match a query, or null for
 * an empty query (every row). Words holding a digit must occur in the row as
 * typed (case aside); the other words each match fuzzily anywhere in it.
 */
export function createRowSearch(rows: readonly FileRow[]): (query: string) => Set<string> | null {
  const fuzzyOver = (list: readonly FileRow[]) =>
    new Fuse(list as FileRow[], { keys: ['search'], threshold: SEARCH_THRESHOLD, ignoreLocation: true, shouldSort: false });
  let fuse: Fuse<FileRow> | null = null;
  const lower = new Map(rows.map((r) => [r, r.search.toLowerCase()]));
  const textOf = (row: FileRow) => lower.get(row)!;
  /** The rows of `list` that the word matches fuzzily (with an index of their own when they are few). */
  const fuzzyMatches = (list: readonly FileRow[], word: string): Set<FileRow> => {
    if (list.length * 2 < rows.length) return new Set(fuzzyOver(list).search(word).map((r) => r.item));
    const hits = (fuse ??= fuzzyOver(rows)).search(word).map((r) => r.item);
    const among = new Set(list);
    return new Set(hits.filter((row) => among.has(row)));
  };
  return (query) => {
    const words = query.trim().split(/\s+/).filter(Boolean);
    if (words.length === 0) return null;
    const exact = words.filter((w) => /\d/.test(w)).map((w) => w.toLowerCase());
    const fuzzy = words.filter((w) => !/\d/.test(w));
    // Plain text tests first: the words typed as they are, and the pieces
    // that each fuzzy word needs; a word too short for any error is decided
    // by them alone.
    const pieces = fuzzy.map(fuzzyWordPieces);
    let found: readonly FileRow[] = rows.filter((row) => {
      const text = textOf(row);
      return exact.every((w) => text.includes(w)) && pieces.every((some) => some.some((p) => text.includes(p)));
    });
    // Each other word: a row holding it as typed matches it; only the rest are scored.
    for (const [i, word] of fuzzy.entries()) {
      if (found.length === 0) break;
      if (pieces[i]!.length === 1 && pieces[i]![0] !== '') continue;
      const w = word.toLowerCase();
      const whole = w.length <= LONGEST_SEARCH_WORD;
      const unsure = found.filter((row) => !whole || !textOf(row).includes(w));
      if (unsure.length === 0) continue;
      const matched = fuzzyMatches(unsure, word);
      found = found.filter((row) => matched.has(row) || (whole && textOf(row).includes(w)));
    }
    return new Set(found.map((r) => r.id));
  };
}

/** The footer: "No Data", "10 Files" when every row shows, else "3 of 10 Files". */
export function footerText(shown: number, total: number): string {
  if (total === 0) return 'No Data';
  return shown === total ? `${total} Files` : `${shown} of ${total} Files`;
}

/**
 * The head check box: checked selects exactly the shown rows, unchecked
 * clears them from the selection.
 */
export function selectShown(selection: ReadonlySet<string>, shownIds: readonly string[], checked: boolean): Set<string> {
  if (checked) return new Set(shownIds);
  const next = new Set(selection);
  for (const id of shownIds) next.delete(id);
  return next;
}

/** The line of a document in the delete list. */
export function deleteLine(kind: FileKind, doc: FileDocument): string {
  const head = `${doc.modelYear} ${doc.brand} ${doc.modelName}`;
  if (kind === 'bike') return `${head} ${'version' in doc ? doc.version : ''}`.trimEnd();
  return 'shockLength' in doc ? `${head} ${doc.shockLength}x${doc.shockStroke}` : head;
}
