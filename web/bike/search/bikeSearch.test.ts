import { describe, expect, it } from 'vitest';
import { filterBikes, orderBikes, searchBikes, type BikeListing } from './bikeSearch';

const listing = (id: string, brand: string, modelYear: string, modelName: string, version: string, day: number): BikeListing => ({
  id, brand, modelYear, modelName, version, dateUpdated: new Date(Date.UTC(2025, 0, day)),
});
const LIST = [
  listing('a', 'Acme', '2024', 'Enduro', 'Mk2', 1),
  listing('b', 'Acme', '2023', 'Enduro', '', 3),
  listing('c', 'Bolt', '2024', 'Trail 10', 'v1.2', 2),
  listing('d', 'Bolt', '2024', 'Trail 9', 'v1', 4),
  listing('e', 'Çove', '2022', 'Stiffy (long)', 'v1', 5),
];

describe('searchBikes', () => {
  it.each([
    ['enduro 2024', ['a']],
    ['?nduro', ['a', 'b']],
    ['ACME   mk*', ['a']],
    ['', ['a', 'b', 'c', 'd', 'e']],
    ['(', ['e']],
    ['(.+)', []],
    ['v1.2', ['c']],
    ['v1.', ['c']],
    ['v1?2', ['c']],
  ])('%j finds %j', (query, ids) => {
    expect(searchBikes(LIST, query).map((l) => l.id)).toEqual(ids);
  });
});

describe('filterBikes', () => {
  it('keeps exact, case-insensitive matches and ignores empty criteria', () => {
    expect(filterBikes(LIST, { brand: 'acme', year: '2024' }).map((l) => l.id)).toEqual(['a']);
    expect(filterBikes(LIST, { brand: 'acm' })).toEqual([]);
    expect(filterBikes(LIST, { name: 'TRAIL 9', version: '' }).map((l) => l.id)).toEqual(['d']);
    expect(filterBikes(LIST, {})).toHaveLength(5);
  });
});

describe('orderBikes', () => {
  it('orders by name with digit runs as numbers and accents ignored, or newest first', () => {
    expect(orderBikes(LIST, true).map((l) => l.id)).toEqual(['b', 'a', 'd', 'c', 'e']);
    expect(orderBikes(LIST, false).map((l) => l.id)).toEqual(['e', 'd', 'b', 'c', 'a']);
  });
});
