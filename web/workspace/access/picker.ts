// The saved-bike picker's rows: which listings show in which order, and the
// details line of each row.
import { orderBikes, searchBikes } from '@/bike/search';
import type { BikeInfo } from '@/bike/stored/storedBike';

export const PUBLIC_LIBRARY = 0;
export const TEAM_LIBRARY = 2;

/** The listings matching the query: by name with a query or in the public library, else newest first. */
export function pickerRows<T extends BikeInfo>(listings: readonly T[], query: string, library: number): T[] {
  const searching = query.trim() !== '';
  return orderBikes(searchBikes(listings, query), searching || library === PUBLIC_LIBRARY);
}

const two = (n: number) => String(n).padStart(2, '0');

/** "dd/mm/yyyy" in local time. */
export function pickerDate(date: Date): string {
  return `${two(date.getDate())}/${two(date.getMonth() + 1)}/${date.getFullYear()}`;
}

/** The update date (not in the public library), the author (team library only) and who holds the check-out. */
export function rowDetails(row: Pick<BikeInfo, 'dateUpdated' | 'author' | 'isCheckedOut' | 'checkedOutBy'>, library: number): string {
  const parts: string[] = [];
  if (library !== PUBLIC_LIBRARY) parts.push(pickerDate(row.dateUpdated));
  if (library === TEAM_LIBRARY && row.author) parts.push(row.author);
  if (row.isCheckedOut) parts.push(`Checked out by ${row.checkedOutBy}`);
  return parts.join(' · ');
}
