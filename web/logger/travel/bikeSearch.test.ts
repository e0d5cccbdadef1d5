import { describe, expect, it } from 'vitest';
import { orderBikes, searchBikes, type BikeListing } from './bikeSearch';

const listing = (id: string, brand: string, modelYear: string, modelName: string, version: string, day: number): BikeListing => ({
  id, brand, modelYear, modelName, version, dateUpdated: new Date(Date.UTC(2025, 0, day)),
});
const LIST = [
  listing('a', 'Acme', '2024', 'Enduro', 'Mk2', 1),
  listing('b', 'Acme', '2023', 'Enduro', '', 3),
  listing('c', 'Bolt', '2024', 'Trail 10', 'v1', 2),
  listing('d', 'Bolt', '2024', 'Trail 9', 'v1', 4),
];

describe('bike search', () => {
  it.each([
    ['enduro 2024', ['a']],
    ['?nduro', ['a', 'b']],
    ['ACME   mk*', ['a']],
    ['', ['a', 'b', 'c', 'd']],
    ['(.+)', []],
  ])('%j finds %j', (query, ids) => {
    expect(searchBikes(LIST, query).map((l) => l.id)).toEqual(ids);
  });

  it('orders by name with digit runs as numbers, or newest first', () => {
    expect(orderBikes(LIST, true).map((l) => l.id)).toEqual(['b', 'a', 'd', 'c']);
    expect(orderBikes(LIST, false).map((l) => l.id)).toEqual(['d', 'b', 'c', 'a']);
  });
});
