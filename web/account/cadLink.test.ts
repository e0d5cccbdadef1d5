// The CAD link's rules: which bikes may ask for a one-time code (and that a
// refused one sends nothing), the usage event of every request, and how the
// sync records' times read.
import { describe, expect, it } from 'vitest';
import { scriptedAccountContext, refusedResult } from './accountTesting';
import { SYNC_NEEDS_LIBRARY, SYNC_NEEDS_SAVE, requestSyncCode, syncRecordKey, syncTimeText } from './cadLink';

const lists: Record<number, { id: string }[]> = { 0: [{ id: 'pub1' }], 1: [{ id: 'mine1' }], 2: [{ id: 'team1' }] };
const listOf = (library: number) => lists[library] ?? [];

describe('asking for a one-time code', () => {
  it.each([
    ['no bike selected', null, SYNC_NEEDS_LIBRARY],
    ['a local file bike', { id: 'mine1', database: 3 }, SYNC_NEEDS_LIBRARY],
    ['a bike without a library', { id: 'mine1', database: undefined }, SYNC_NEEDS_LIBRARY],
    ['a private bike missing from its list', { id: 'gone', database: 1 }, SYNC_NEEDS_SAVE],
    ['a team bike listed only in the private library', { id: 'mine1', database: 2 }, SYNC_NEEDS_SAVE],
    ['a bike never saved (no id)', { id: '', database: 1 }, SYNC_NEEDS_SAVE],
  ])('%s: the "warn" text and no request', async (_, bike, text) => {
    const t = scriptedAccountContext();
    expect(await requestSyncCode(t.ctx, bike, listOf)).toEqual({ refused: text });
    expect(t.toasts()).toEqual([[text, 'warn']]);
    expect(t.api.cadsync.getSyncOtp).not.toHaveBeenCalled();
    expect(t.ctx.record).not.toHaveBeenCalled();
  });

  it('a saved bike gets its code, asked with its id and library', async () => {
    const t = scriptedAccountContext();
    expect(await requestSyncCode(t.ctx, { id: 'team1', database: 2 }, listOf)).toEqual({ code: 'ABCD1234' });
    expect(t.api.cadsync.getSyncOtp).toHaveBeenCalledWith('team1', 2);
    expect(t.ctx.record).toHaveBeenCalledWith({ name: 'init-cad-sync' });
  });

  it('"init-cad-sync" is recorded when the code call fails too', async () => {
    const t = scriptedAccountContext();
    t.api.cadsync.getSyncOtp.mockResolvedValueOnce(refusedResult(404, 'There is no such bike in that library.'));
    expect(await requestSyncCode(t.ctx, { id: 'mine1', database: 1 }, listOf)).toEqual({ failed: true });
    expect(t.ctx.record).toHaveBeenCalledWith({ name: 'init-cad-sync' });
    expect(t.toasts()).toEqual([]);
  });
});

describe('sync records', () => {
  it('a record never used reads "Never"; other times as "yyyy-mm-dd hh:mm"', () => {
    expect(syncTimeText(0)).toBe('Never');
    const at = new Date(2025, 4, 6, 7, 8);
    expect(syncTimeText(at.getTime() / 1000)).toMatch(/^2025-05-06,? 0?7:08/);
  });

  it('records are keyed by client and id', () => {
    expect(syncRecordKey({ client: 'fusion', id: 'abc12' })).toBe('fusion/abc12');
  });
});
