// @vitest-environment happy-dom
// Persistence of the open bikes: one coalesced write per burst, a flush when
// the page is hidden, restore on sign-in with damaged stored data, refused
// writes, and the viewer mode of share previews.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createDefaultBike, bikeToJson } from '../schema/bike';
import {
  BIKE_DATA_KEY,
  PERSIST_FAILED_MESSAGE,
  STORED_BIKE_SKIPPED_MESSAGE,
  STORED_UNREADABLE_MESSAGE,
  USER_ID_KEY,
  createBikeData,
  keptUnsavedMessage,
  storedBikesOverLimitMessage,
} from './bikeData';
import { createPersistWriter } from './persistWriter';
import { memoryStorage, offlineSolve, offlineSteps, quietLogger } from './testing';

let stores: ReturnType<typeof createBikeData>[] = [];

function store(mem = memoryStorage({ [USER_ID_KEY]: 'u1' })) {
  const logger = quietLogger();
  const data = createBikeData({ storage: mem.storage, logger, steps: offlineSteps(), solve: offlineSolve });
  stores.push(data);
  return { data, mem, logger };
}

const named = (brand: string) => ({ ...bikeToJson(createDefaultBike()), brand });
const storedText = (bikes: unknown[], extra: Record<string, unknown> = {}) =>
  JSON.stringify({ bikeDataArray: bikes, bikeDisplay: [], bikeUnsaved: [], ...extra });

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  for (const s of stores) s.$dispose();
  stores = [];
  vi.useRealTimers();
});

describe('the writer', () => {
  it('joins every schedule within 100 ms into one write and writes nothing while off or suspended', () => {
    const write = vi.fn();
    const w = createPersistWriter(write);
    w.schedule();
    vi.advanceTimersByTime(200);
    expect(write).not.toHaveBeenCalled(); // not enabled yet
    w.enable();
    for (let i = 0; i < 5; i++) w.schedule();
    vi.advanceTimersByTime(99);
    expect(write).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(write).toHaveBeenCalledTimes(1);
    w.suspend();
    w.schedule();
    w.flush();
    vi.advanceTimersByTime(200);
    expect(write).toHaveBeenCalledTimes(1);
    w.resume();
    vi.advanceTimersByTime(100);
    expect(write).toHaveBeenCalledTimes(2);
  });
});

describe('persistence', () => {
  it('writes a burst of edits once and flushes when the page is hidden', () => {
    const { data, mem } = store();
    data.handleAuthState({ uid: 'u1' });
    data.putBike();
    vi.advanceTimersByTime(100);
    const base = mem.writes.length;
    for (let i = 0; i < 20; i++) data.setGeo(400 + i, 'reach', 0);
    data.setDisplayParameter(3, 'lineWidth');
    expect(mem.writes.length).toBe(base);
    vi.advanceTimersByTime(100);
    expect(mem.writes.length).toBe(base + 1);

    data.setInfo('Hidden', 'brand');
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    expect(mem.writes.length).toBe(base + 2);
    expect(JSON.parse(mem.data.get(BIKE_DATA_KEY)!).bikeDataArray[0].brand).toBe('Hidden');
    vi.advanceTimersByTime(200);
    expect(mem.writes.length).toBe(base + 2);
  });

  it('writes a drag once, when it is committed', () => {
    const { data, mem } = store();
    data.handleAuthState({ uid: 'u1' });
    data.putBike();
    vi.advanceTimersByTime(100);
    const base = mem.writes.length;
    const drag = data.startPointGesture('drag');
    for (let i = 1; i <= 10; i++) {
      drag.move([[5, [i, 0]]]);
      vi.advanceTimersByTime(100);
    }
    expect(mem.writes.length).toBe(base);
    drag.commit();
    vi.advanceTimersByTime(100);
    expect(mem.writes.length).toBe(base + 1);
  });

  it('tells the user once when storage refuses a write, and keeps the bikes', () => {
    const { data, mem, logger } = store();
    data.handleAuthState({ uid: 'u1' });
    data.putBike();
    mem.fail(true);
    for (let i = 0; i < 3; i++) {
      data.setGeo(400 + i, 'reach', 0);
      data.flushPersist();
    }
    expect(logger.emit).toHaveBeenCalledWith(PERSIST_FAILED_MESSAGE, 'error', expect.objectContaining({ feature: 'Local persistence' }));
    expect(logger.toast).toHaveBeenCalledTimes(1);
    expect(data.selectedBike!.bike.geometry.reach[0]).toBe(402);
    mem.fail(false);
    data.setGeo(410, 'reach', 0);
    data.flushPersist();
    expect(JSON.parse(mem.data.get(BIKE_DATA_KEY)!).bikeDataArray[0].geometry.reach[0]).toBe(410);
  });
});

describe('restore', () => {
  it('keeps the readable bikes when one stored bike is damaged', () => {
    const damaged = { ...named('Broken'), points: [[0, 0]] };
    const mem = memoryStorage({
      [USER_ID_KEY]: 'u1',
      [BIKE_DATA_KEY]: storedText([named('A'), damaged, named('C')], {
        bikeDisplay: [{ uid: 'a', color: '#0a781a' }, { uid: 'b' }, { uid: 'c' }],
        bikeUnsaved: [false, true, true],
      }),
    });
    const { data, logger } = store(mem);
    data.handleAuthState({ uid: 'u1' });
    expect(data.state.order).toEqual(['a', 'c']);
    expect(data.openBikes.map((b) => b.bike.brand)).toEqual(['A', 'C']);
    expect(data.state.bikes.get('a')!.display.color).toBe('#0a781a');
    expect([data.isBikeUnsaved('a'), data.isBikeUnsaved('c')]).toEqual([false, true]);
    expect(logger.emit).toHaveBeenCalledWith(
      STORED_BIKE_SKIPPED_MESSAGE,
      'error',
      expect.objectContaining({ additionalData: expect.objectContaining({ index: 1 }) }),
    );
  });

  it.each([
    { what: 'text that is not JSON', text: '{nope' },
    { what: 'a record without a bike list', text: '{"bikes": []}' },
  ])('clears $what and opens nothing', ({ text }) => {
    const mem = memoryStorage({ [USER_ID_KEY]: 'u1', [BIKE_DATA_KEY]: text });
    const { data, logger } = store(mem);
    data.handleAuthState({ uid: 'u1' });
    expect(data.isBikes).toBe(false);
    expect(mem.data.has(BIKE_DATA_KEY)).toBe(false);
    expect(logger.emit).toHaveBeenCalledWith(STORED_UNREADABLE_MESSAGE, 'error', expect.anything());
  });

  it('reopens each stored bike on the flip chip it was left on, saved as it was', () => {
    const withChips = (brand: string, selectedChip: number) => {
      const bike = { ...createDefaultBike(), brand };
      const stock = bike.solverInfo.chipConfigs[0]!;
      bike.solverInfo.chipConfigs = [stock, { ...stock, name: 'Low' }, { ...stock, name: 'High' }];
      bike.solverInfo.selectedChip = selectedChip;
      return bikeToJson(bike);
    };
    const mem = memoryStorage({
      [USER_ID_KEY]: 'u1',
      [BIKE_DATA_KEY]: storedText([withChips('A', 1), withChips('B', 2), withChips('C', 9)], { bikeUnsaved: [false, true, false] }),
    });
    const { data, logger } = store(mem);
    data.handleAuthState({ uid: 'u1' });
    expect(logger.toast).toHaveBeenCalledWith(keptUnsavedMessage(1), 'info');
    expect(data.openBikes.map((r) => [r.bike.brand, r.bike.solverInfo.selectedChip, data.isBikeUnsaved(r.display.uid)])).toEqual([
      ['A', 1, false],
      ['B', 2, true],
      ['C', 2, false],
    ]);
  });

  it('opens 18 of 20 stored bikes and warns', () => {
    const bikes = Array.from({ length: 20 }, (_, i) => named(`B${i}`));
    const mem = memoryStorage({ [USER_ID_KEY]: 'u1', [BIKE_DATA_KEY]: storedText(bikes, { bikeDisplay: 'junk' }) });
    const { data, logger } = store(mem);
    data.handleAuthState({ uid: 'u1' });
    expect(data.state.order.length).toBe(18);
    expect(data.canPutBike()).toBe(false);
    expect(data.putBike()).toBeUndefined();
    expect(logger.emit).toHaveBeenCalledWith(storedBikesOverLimitMessage(18, 20), 'warn', expect.anything());
  });

  it('removes the stored bikes of another user and restores none', () => {
    const mem = memoryStorage({ [USER_ID_KEY]: 'someone', [BIKE_DATA_KEY]: storedText([named('A')]) });
    const { data } = store(mem);
    data.handleAuthState({ uid: 'u1' });
    expect(data.isBikes).toBe(false);
    expect(mem.data.has(BIKE_DATA_KEY)).toBe(false);
  });

  it("keeps a user's open bikes through a sign-out for that user's next sign-in, never for another user", () => {
    // The user store forgets "user-id" on sign-out; the stored record names its owner.
    const mem = memoryStorage({ [USER_ID_KEY]: 'u1' });
    const first = store(mem).data;
    first.handleAuthState({ uid: 'u1' });
    first.setInfo('Kept', 'brand', first.putBike()!);
    first.flushPersist();
    first.handleAuthState(null);
    mem.storage.remove(USER_ID_KEY);
    vi.advanceTimersByTime(200);
    expect(first.isBikes).toBe(false);

    // The page reloads signed out, then the same user signs in again.
    const again = store(mem).data;
    again.handleAuthState(null);
    again.handleAuthState({ uid: 'u1' });
    expect(again.openBikes.map((r) => [r.bike.brand, again.isBikeUnsaved(r.display.uid)])).toEqual([['Kept', true]]);

    const other = store(mem).data;
    other.handleAuthState({ uid: 'u2' });
    expect(other.isBikes).toBe(false);
    expect(mem.data.has(BIKE_DATA_KEY)).toBe(false);
  });

  it('does not open the stored bikes twice when the same user is reported again', () => {
    const mem = memoryStorage({ [USER_ID_KEY]: 'u1', [BIKE_DATA_KEY]: storedText([named('A')]) });
    const { data } = store(mem);
    data.handleAuthState({ uid: 'u1' });
    data.handleAuthState({ uid: 'u1' });
    expect(data.state.order.length).toBe(1);
    data.handleAuthState(null);
    expect(data.isBikes).toBe(false);
  });
});

describe('opening and closing', () => {
  it.each([
    { what: 'the selected third of five selects the second', selected: 2, close: 2, now: 1 },
    { what: 'the selected first selects the new first', selected: 0, close: 0, now: 0 },
    { what: 'an unselected bike keeps the selection', selected: 3, close: 1, now: 2 },
  ])('closing $what', ({ selected, close, now }) => {
    const { data } = store();
    const uids = Array.from({ length: 5 }, () => data.putBike()!);
    data.selectBike(uids[selected]!);
    data.deleteBike(uids[close]!);
    expect(data.state.selectedUid).toBe(data.state.order[now]);
  });

  it('closing the only bike leaves no selection; 18 open bikes refuse another', () => {
    const { data } = store();
    data.deleteBike(data.putBike()!);
    expect(data.state.selectedUid).toBeNull();
    for (let i = 0; i < 18; i++) data.putBike();
    const colours = new Set(data.openBikes.map((b) => b.display.color));
    expect(colours.size).toBe(18);
    const before = [...data.state.order];
    expect(data.putBike()).toBeUndefined();
    expect(data.state.order).toEqual(before);
  });

  it('opens a public bike as private with chip 0, and adopts a shared bike with its chip, unsaved', () => {
    const { data } = store();
    const bike = createDefaultBike();
    bike.database = 0;
    bike.id = 'cloud-id';
    bike.solverInfo.chipConfigs.push({ ...bike.solverInfo.chipConfigs[0]!, name: 'Low' }, { ...bike.solverInfo.chipConfigs[0]!, name: 'High' });
    bike.solverInfo.selectedChip = 2;
    const uid = data.putBike(bike)!;
    expect(data.state.bikes.get(uid)!.bike.database).toBe(1);
    expect(data.state.bikes.get(uid)!.bike.solverInfo.selectedChip).toBe(0);
    expect(data.isBikeUnsaved(uid)).toBe(false);

    expect(data.adoptBike({ bike, spring: null, springSettings: null })).toBe(true);
    const adopted = data.selectedBike!;
    expect(adopted.bike.solverInfo.selectedChip).toBe(2);
    expect(adopted.bike.id).toMatch(/^.{21}$/);
    expect(adopted.bike.id).not.toBe('cloud-id');
    expect(adopted.bike.database).toBe(1);
    expect(data.isBikeUnsaved(adopted.display.uid)).toBe(true);
  });

  it('replaces a display uid that is already open', () => {
    const { data } = store();
    data.putBike(undefined, { display: { uid: 'same' } });
    const second = data.putBike(undefined, { display: { uid: 'same', color: 'not a colour' } })!;
    expect(second).not.toBe('same');
    expect(second).toMatch(/^[0-9A-Za-z_-]{8}$/);
    expect(data.state.bikes.get(second)!.display.color).not.toBe('not a colour');
  });

  it('marks a bike saved when its save completes, and fails for a bike that is not open', () => {
    const { data } = store();
    const uid = data.putBike(undefined, { unsaved: true })!;
    expect(data.isBikeUnsaved(uid)).toBe(true);
    const done = data.beginBikeSave(uid);
    done();
    expect(data.isBikeUnsaved(uid)).toBe(false);
    const later = data.beginBikeSave(uid);
    data.setInfo('During save', 'brand', uid);
    later();
    expect(data.isBikeUnsaved(uid)).toBe(true);
    expect(() => data.beginBikeSave('nope')).toThrow('No open bike to save');
  });
});

describe('viewer mode', () => {
  it('keeps the open bikes aside while nested viewers are open and never writes the previewed bike', () => {
    const { data, mem } = store();
    data.handleAuthState({ uid: 'u1' });
    const mine = data.putBike()!;
    vi.advanceTimersByTime(100);
    data.enterViewer();
    data.enterViewer();
    expect(data.isBikes).toBe(false);
    data.putBike(undefined, { display: { uid: 'preview' } });
    vi.advanceTimersByTime(200);
    data.exitViewer();
    expect(data.isViewerOpen()).toBe(true);
    expect(data.state.order).toEqual(['preview']);
    data.exitViewer();
    expect(data.isViewerOpen()).toBe(false);
    expect(data.state.order).toEqual([mine]);
    expect(() => data.exitViewer()).toThrow('exitViewer called without a matching enterViewer');
    vi.advanceTimersByTime(100);
    expect(JSON.parse(mem.data.get(BIKE_DATA_KEY)!).bikeDisplay.map((d: { uid: string }) => d.uid)).toEqual([mine]);
  });

  it('postpones the restore of a sign-in until the viewer closes', () => {
    const mem = memoryStorage({ [USER_ID_KEY]: 'u1', [BIKE_DATA_KEY]: storedText([named('A')]) });
    const { data } = store(mem);
    data.enterViewer();
    data.handleAuthState({ uid: 'u1' });
    expect(data.isBikes).toBe(false);
    data.exitViewer();
    expect(data.openBikes.map((b) => b.bike.brand)).toEqual(['A']);
  });
});
