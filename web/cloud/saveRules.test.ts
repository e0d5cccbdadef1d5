// The save rules as tables.
import { describe, expect, it } from 'vitest';
import {
  isOfflineFailure,
  saveDecision,
  springSaveDecision,
  stampBike,
  uniqueSprings,
  writeScope,
  type WritableCheck,
} from './saveRules';

const ME = { email: 'me@example.org' };
const match = (m: Partial<WritableCheck>): WritableCheck => ({ id: 'b1', isReadOnly: 0, isCheckedOut: 0, checkedOutBy: '', ...m });

describe('save rules', () => {
  it.each([
    ['no match', 1, null, { kind: 'create' }],
    ['an empty id', 1, match({ id: '' }), { kind: 'create' }],
    ['a team bike checked out by another', 2, match({ isCheckedOut: 1, checkedOutBy: 'x@example.org' }), { kind: 'refused', reason: 'checked-out' }],
    ['a team bike checked out by me', 2, match({ isCheckedOut: 1, checkedOutBy: 'me@example.org' }), { kind: 'overwrite', id: 'b1' }],
    ['a private bike marked checked out', 1, match({ isCheckedOut: 1, checkedOutBy: 'x@example.org' }), { kind: 'overwrite', id: 'b1' }],
    ['a read-only bike', 1, match({ isReadOnly: 1 }), { kind: 'refused', reason: 'read-only' }],
  ] as const)('%s', (_, database, m, expected) => {
    expect(saveDecision({ bike: { database }, match: m, claims: ME })).toEqual(expected);
  });

  it('moves public writes without app_admin to the private library', () => {
    expect([0, 1, 2, 3].map((s) => writeScope(s, { app_admin: false }))).toEqual([1, 1, 2, 3]);
    expect(writeScope(0, { app_admin: true })).toBe(0);
  });

  it('stamps a new bike with author and creation time, and keeps them on an existing one', () => {
    const bike = { author: 'old', dateCreated: new Date(1), dateUpdated: new Date(2) };
    const now = new Date(99);
    expect(stampBike({ bike, exists: false, author: 'me', now })).toEqual({ author: 'me', dateCreated: now, dateUpdated: now });
    expect(stampBike({ bike, exists: true, author: 'me', now })).toEqual({ author: 'old', dateCreated: new Date(1), dateUpdated: now });
  });

  it.each([
    [{ status: 'unavailable', message: 'x' }, true, true],
    [{ status: 'timeout', message: 'Timed out checking the database for this spring.' }, true, true],
    [{ status: 'permission-denied', message: 'x' }, false, true],
    [{ status: 'permission-denied', message: 'x' }, true, false],
  ])('offline test of %o (browser offline: %s)', (r, expected, online) => {
    expect(isOfflineFailure({ error: true, data: null, ...r }, online)).toBe(expected);
  });
});

describe('spring rules', () => {
  const s = (id: string, database = 1) => ({ id, author: `a-${id}`, dateCreated: new Date(5), database });
  it('overwrites a match, else a source of the same library, else makes a new spring', () => {
    expect(springSaveDecision({ match: s('m'), source: s('src'), library: 1 })).toMatchObject({ kind: 'overwrite', id: 'm', author: 'a-m' });
    expect(springSaveDecision({ match: null, source: s('src'), library: 1 })).toMatchObject({ kind: 'overwrite', id: 'src' });
    expect(springSaveDecision({ match: null, source: s('src', 2), library: 1 })).toEqual({ kind: 'new' });
  });

  it('keeps the latest spring of each key', () => {
    const spring = (brand: string, t: number) => ({ brand, modelName: 'm', modelYear: '2020', shockLength: 1, shockStroke: 2, dateUpdated: new Date(t) });
    expect(uniqueSprings([spring('a', 1), spring('a', 3), spring('b', 2), spring('a', 2)])).toEqual([spring('a', 3), spring('b', 2)]);
  });
});
