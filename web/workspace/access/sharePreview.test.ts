import { describe, expect, it, vi } from 'vitest';
import { createDefaultBike } from '@/bike/schema/bike';
import { createPreviewLoader } from './sharePreview';

const ID = 'AbCdEfGhIjKlMnOpQrStU';

function loader(snapshot: (id: string) => Promise<{ found: true; body: unknown } | { found: false }>) {
  const show = vi.fn();
  const emit = vi.fn();
  return { show, emit, load: createPreviewLoader({ snapshot, show, logger: { emit } }).load };
}

describe('share preview', () => {
  it('shows a snapshot and selects what the query names', async () => {
    const t = loader(async () => ({ found: true, body: { bike: createDefaultBike(), createdAt: 1 } }));
    expect(await t.load(ID, { size: 'size 0' })).toBe('ready');
    expect(t.show).toHaveBeenCalledWith(expect.objectContaining({ spring: null }), { size: 0 });
  });

  it.each([
    ['a malformed id', 'abc', async () => ({ found: true as const, body: {} }), 'not-found'],
    ['a revoked share', ID, async () => ({ found: false as const }), 'not-found'],
    ['a failed request', ID, async () => Promise.reject(new Error('Share snapshot request failed with 500')), 'error'],
    ['a snapshot that does not read', ID, async () => ({ found: true as const, body: { bike: { brand: 1 }, createdAt: 1 } }), 'error'],
  ])('%s opens nothing', async (_what, id, source, state) => {
    const t = loader(source);
    expect(await t.load(id, {})).toBe(state);
    expect(t.show).not.toHaveBeenCalled();
    expect(t.emit).toHaveBeenCalledTimes(state === 'error' ? 1 : 0);
  });

  it('reads a bike from the query without an id, and nothing from a bad one', async () => {
    const t = loader(vi.fn());
    expect(await t.load(undefined, { bike: JSON.stringify(createDefaultBike()) })).toBe('ready');
    expect(await t.load(undefined, { bike: '{' })).toBe('not-found');
    expect(await t.load(undefined, {})).toBe('not-found');
    expect(t.show).toHaveBeenCalledOnce();
  });

  it('lets only the latest load count', async () => {
    let release!: () => void;
    const slow = new Promise<void>((r) => (release = r));
    const t = loader(async (id) => {
      if (id === ID) await slow;
      return { found: true, body: { bike: createDefaultBike(), createdAt: 1 } };
    });
    const first = t.load(ID, {});
    expect(await t.load('ZbCdEfGhIjKlMnOpQrStU', {})).toBe('ready');
    release();
    expect(await first).toBeNull();
    expect(t.show).toHaveBeenCalledOnce();
  });
});
