import { describe, expect, it } from 'vitest';
import type { BikeInfo } from '@/bike/stored/storedBike';
import { pickerRows, rowDetails } from './picker';

const row = (id: string, modelName: string, day: number, over: Partial<BikeInfo> = {}): BikeInfo => ({
  id, brand: 'Acme', modelYear: '2024', modelName, version: '', author: 'Ann', company: '', database: 1,
  checkedOutBy: '', isCheckedOut: 0, isReadOnly: 0, apiVersion: '1.0.0', selectedSize: 0,
  dateCreated: new Date(2025, 0, 1), dateUpdated: new Date(2025, 0, day), ...over,
});
const LIST = [row('old', 'Alpha', 1), row('new', 'Zeta', 9), row('mid', 'Beta 10', 5), row('mid2', 'Beta 9', 4)];

describe('picker rows', () => {
  it('lists the private library newest first until a query switches to name order', () => {
    expect(pickerRows(LIST, '', 1).map((r) => r.id)).toEqual(['new', 'mid', 'mid2', 'old']);
    expect(pickerRows(LIST, 'a', 1).map((r) => r.id)).toEqual(['old', 'mid2', 'mid', 'new']);
    expect(pickerRows(LIST, '', 0).map((r) => r.id)).toEqual(['old', 'mid2', 'mid', 'new']);
  });

  it('shows the date outside the public library, the author in the team library and the holder', () => {
    const held = row('h', 'X', 3, { isCheckedOut: 1, checkedOutBy: 'bob@x.org' });
    expect(rowDetails(held, 2)).toBe('03/01/2025 · Ann · Checked out by bob@x.org');
    expect(rowDetails(held, 1)).toBe('03/01/2025 · Checked out by bob@x.org');
    expect(rowDetails(row('p', 'X', 3), 0)).toBe('');
  });
});
