import { describe, expect, it, vi } from 'vitest';
import { bikeLabels, bikeTooltip, fullLabel, type LabelSource } from './labels';
import { packTabWidths } from './packing';
import { stepSelection } from './stepping';
import { keepInside } from './drawerPlacement';
import { pageShortcutOf } from './pageShortcuts';
import { createHoverEmphasis } from './hoverEmphasis';
import { CARRIED_BIKE_KEY, takeCarriedBike } from './carriedBike';
import { bikeToJson } from '@/bike/schema';
import { memoryStorage } from '@/bike/store/testing';
import { LOAD_FAILED_MESSAGE, openSavedBike } from './openSaved';
import { TOO_MANY_BIKES_MESSAGE } from '@/bike/store';
import { createDefaultBike } from '@/bike/schema';

const bike = (f: Partial<LabelSource>): LabelSource => ({ brand: '', modelYear: '2024', modelName: 'Enduro', version: '1', ...f });
const labelsOf = (bikes: Partial<LabelSource>[]) => bikeLabels(bikes.map(bike)).map(fullLabel);

describe('tab labels', () => {
  it.each([
    ['years differ', [{ modelYear: '2023' }, { modelYear: '2024' }], ["Enduro '23 1", "Enduro '24 1"]],
    ['identical records are numbered in tab order', [{}, {}, {}], ['Enduro 1', 'Enduro 1 (2)', 'Enduro 1 (3)']],
    ['empty name', [{ modelName: '  ', version: '' }], ['Untitled']],
    ['brands differ within one year', [{ brand: 'Alpha' }, { brand: 'Beta' }], ['Alpha Enduro 1', 'Beta Enduro 1']],
    ['brands differ across years: the year decides', [{ brand: 'Alpha', modelYear: '2023' }, { brand: 'Beta', modelYear: '2024' }], ["Enduro '23 1", "Enduro '24 1"]],
    ['a year that is not four digits', [{ modelYear: 'MY5' }, { modelYear: '2024' }], ["Enduro 'MY5 1", "Enduro '24 1"]],
    ['comparison trimmed and case-insensitive', [{ modelName: 'enduro ', version: ' 1' }, {}], ['enduro 1', 'Enduro 1 (2)']],
    ['identical without a version', [{ version: '' }, { version: '' }], ['Enduro', 'Enduro (2)']],
    ['different versions stay apart', [{ version: '1' }, { version: '2' }], ['Enduro 1', 'Enduro 2']],
  ])('%s', (_, bikes, expected) => {
    expect(labelsOf(bikes)).toEqual(expected);
  });

  it('shows the short tooltip on one line and the long one on three', () => {
    expect(bikeTooltip(bike({ brand: 'Acme' }), true)).toBe('Acme Enduro 2024 · 1 · Unsaved changes');
    expect(bikeTooltip(bike({ brand: '', version: '' }), false)).toBe('Enduro 2024');
    const long = bike({ brand: 'Acme Bicycle Works', modelName: 'Enduro Long Travel Prototype', version: 'v12-beta' });
    expect(bikeTooltip(long, true)).toBe('Acme Bicycle Works 2024\nEnduro Long Travel Prototype · v12-beta\nUnsaved changes');
    expect(bikeTooltip(long, false).split('\n')).toHaveLength(2);
  });
});

describe('tab width packing', () => {
  // min 100, wrap 120, max 160, add button 20 (pixels).
  const pack = (natural: number[], column: number) => packTabWidths({ natural, min: 100, wrap: 120, max: 160, addButton: 20, column });

  it('gives a tab wider than the column the whole column', () => {
    expect(pack([500], 90)).toEqual([70]);
  });
  it('shares the spare width up to the natural widths on the last line', () => {
    // Packed 100 + 110 = 210 of 280 (300 less the add button): the narrow tab reaches its 105, the other gets the rest.
    expect(pack([105, 200], 300)).toEqual([105, 160]);
    expect(pack([130, 140], 400)).toEqual([130, 140]);
  });
  it('breaks lines greedily, counting the add button with the last tab, and fills full lines up to the maximum', () => {
    // 120 + 120 + 120 = 360 fits 370, but with the add button the third goes to a line of its own.
    expect(pack([200, 200, 200], 370)).toEqual([160, 160, 160]);
    // Natural widths reached, the first line's spare (370 - 240 = 130) is shared on up to the maximum; the last line stops at natural.
    expect(pack([120, 120, 120], 370)).toEqual([160, 160, 120]);
    expect(pack([110, 110, 110], 370)).toEqual([110, 110, 110]);
  });
  it('counts in quarter pixels: measured widths up, the column down', () => {
    expect(pack([100.1], 200.9)).toEqual([100.25]);
    expect(pack([300], 150.6)).toEqual([130.5]);
  });
  it('packs no tabs', () => {
    expect(pack([], 300)).toEqual([]);
  });
});

describe('bike stepping, drawers and shortcuts', () => {
  it.each([
    [['a', 'b', 'c'], 'c', 1, 'a'],
    [['a', 'b', 'c'], 'a', -1, 'c'],
    [['a', 'b', 'c'], null, 1, 'b'],
    [['a'], 'a', 1, 'a'],
    [[], null, 1, null],
  ] as const)('%j from %s by %i selects %s', (order, selected, step, expected) => {
    expect(stepSelection(order, selected, step)).toBe(expected);
  });

  it('shifts a drawer back inside the row', () => {
    expect(keepInside({ left: 0, right: 100 }, { left: 80, right: 130 })).toBe(-30);
    expect(keepInside({ left: 0, right: 100 }, { left: -10, right: 40 })).toBe(10);
    expect(keepInside({ left: 0, right: 100 }, { left: 10, right: 40 })).toBe(0);
  });

  it.each([
    [{ key: 'z', ctrlKey: true }, 'undo'],
    [{ key: 'Z', ctrlKey: true, shiftKey: true }, 'redo'],
    [{ key: 'y', metaKey: true }, 'redo'],
    [{ key: 'e', ctrlKey: true }, 'solve'],
    [{ key: 'z' }, null],
    [{ key: 'z', ctrlKey: true, altKey: true }, null],
  ])('%j is %s', (keys, expected) => {
    expect(pageShortcutOf({ ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...keys })).toBe(expected);
  });
});

describe('hover emphasis', () => {
  it('grows the line width to 2 over 300 ms while hovered or focused, and back to 1 after both end', () => {
    vi.useFakeTimers();
    try {
      let width: number | undefined = 1;
      const seen: number[] = [];
      const emphasis = createHoverEmphasis(() => width, (w) => void seen.push((width = w)));
      emphasis.enter();
      vi.advanceTimersByTime(150);
      expect(width).toBeCloseTo(1.5);
      vi.advanceTimersByTime(150);
      expect(width).toBe(2);
      expect(seen).toHaveLength(6);
      emphasis.focus();
      emphasis.leave();
      vi.advanceTimersByTime(300);
      expect(width).toBe(2);
      emphasis.blur();
      vi.advanceTimersByTime(300);
      expect(width).toBe(1);
      // A closed bike stops the animation.
      emphasis.enter();
      width = undefined;
      vi.advanceTimersByTime(300);
      expect(width).toBeUndefined();
      emphasis.dispose();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('the carried bike', () => {
  it.each([
    ['a bike with its spring', () => JSON.stringify({ bike: bikeToJson({ ...createDefaultBike(), modelName: 'Shared' }), spring: null }), 'Shared'],
    ['unreadable text', () => '{"bike":', null],
    ['no bike in it', () => JSON.stringify({ bike: { points: [] } }), null],
  ])('%s is taken once', (_, text, name) => {
    const { storage, data } = memoryStorage({ [CARRIED_BIKE_KEY]: text() });
    expect(takeCarriedBike(storage)?.bike.modelName ?? null).toBe(name);
    expect(data.has(CARRIED_BIKE_KEY)).toBe(false);
    expect(takeCarriedBike(storage)).toBeNull();
  });
});

describe('opening a saved bike', () => {
  const deps = (over: Partial<Parameters<typeof openSavedBike>[0]> = {}) => ({
    claims: () => ({ uid: 'u' }),
    canPutBike: () => true,
    putBike: vi.fn(() => 'uid1'),
    loadBike: vi.fn(async () => ({ error: false, status: 'success', message: '', data: createDefaultBike() })),
    recordUsage: vi.fn(),
    warn: vi.fn(),
    fail: vi.fn(),
    ...over,
  });

  it('records the usage event and opens the bike', async () => {
    const d = deps();
    expect(await openSavedBike(d, { id: 'b' }, 1)).toBe('uid1');
    expect(d.recordUsage).toHaveBeenCalledOnce();
    expect(d.loadBike).toHaveBeenCalledWith({ id: 'b' }, { uid: 'u' }, 1);
  });
  it('does nothing signed out, and loads nothing into a full store', async () => {
    const signedOut = deps({ claims: () => null });
    expect(await openSavedBike(signedOut, {}, 1)).toBeUndefined();
    expect(signedOut.loadBike).not.toHaveBeenCalled();
    const full = deps({ canPutBike: () => false });
    expect(await openSavedBike(full, {}, 1)).toBeUndefined();
    expect(full.warn).toHaveBeenCalledWith(TOO_MANY_BIKES_MESSAGE);
    expect(full.loadBike).not.toHaveBeenCalled();
    expect(full.recordUsage).not.toHaveBeenCalled();
  });
  it('reports a failed read and checks the store again after a slow one', async () => {
    const failed = deps({ loadBike: vi.fn(async () => ({ error: true, status: 'unavailable', message: 'x', data: null })) });
    expect(await openSavedBike(failed, {}, 1)).toBeUndefined();
    expect(failed.fail).toHaveBeenCalledWith(LOAD_FAILED_MESSAGE, 'x');
    let room = true;
    const filled = deps({
      canPutBike: () => room,
      loadBike: vi.fn(async () => {
        room = false;
        return { error: false, status: 'success', message: '', data: createDefaultBike() };
      }),
    });
    expect(await openSavedBike(filled, {}, 1)).toBeUndefined();
    expect(filled.putBike).not.toHaveBeenCalled();
    expect(filled.warn).toHaveBeenCalledWith(TOO_MANY_BIKES_MESSAGE);
  });
});
