import { describe, expect, it, vi } from 'vitest';
import { createDefaultBike, type BikeDefinition } from '../schema/bike';
import { defaultSpringSettings } from '../spring/springRecords';
import {
  CARRIED_BIKE_KEY,
  bikeFromQuery,
  carryBike,
  copyPendingText,
  embedCode,
  readShareSnapshot,
  selectionFromQuery,
  shareLink,
  springPartOf,
  takeCarriedBike,
} from './share';
import type { StorageAccess } from '@/shared';

const ID = 'AbCdEfGhIjKlMnOpQrStU';

function memoryStorage(): StorageAccess & { map: Map<string, string> } {
  const map = new Map<string, string>();
  return {
    map,
    read: (k) => map.get(k) ?? null,
    write: (k, t) => (map.set(k, t), { ok: true }),
    remove: (k) => void map.delete(k),
  };
}

function sizedBike(): BikeDefinition {
  const bike = createDefaultBike();
  const rows = bike.geometry as unknown as Record<string, unknown[]>;
  for (const key of Object.keys(rows)) rows[key] = [0, 1, 2].map(() => rows[key]![0]);
  bike.geometry.name = ['S', 'M', 'L'];
  return bike;
}

describe('snapshot read', () => {
  it.each(['abc', 'AbCdEfGhIjKlMnOpQrSt-', 'AbCdEfGhIjKlMnOpQrStUV', ''])('%j is not found without a request', async (id) => {
    const source = vi.fn();
    expect(await readShareSnapshot(id, source)).toEqual({ found: false });
    expect(source).not.toHaveBeenCalled();
  });

  it('reads a snapshot and refuses one whose bike does not read', async () => {
    const body = { bike: createDefaultBike(), createdAt: 5 };
    const read = await readShareSnapshot(ID, async () => ({ found: true, body }));
    expect(read.found && read.snapshot.springSettings).toEqual(defaultSpringSettings());
    await expect(readShareSnapshot(ID, async () => ({ found: true, body: { bike: { brand: 7 }, createdAt: 5 } }))).rejects.toThrow();
    await expect(readShareSnapshot(ID, async () => ({ found: false }))).resolves.toEqual({ found: false });
  });
});

describe('payload spring part', () => {
  it('keeps only finite settings, the others take their defaults', () => {
    const part = springPartOf({ spring: null, springSettings: { ...defaultSpringSettings(), shockSag: 0.3, wheelTravel: NaN } });
    expect(part.springSettings.wheelTravel).toBe(0);
    expect(part.springSettings.shockSag).toBe(0.3);
    expect(springPartOf(null)).toEqual({ spring: null, springSettings: defaultSpringSettings() });
  });
});

describe('links and embed code', () => {
  it('builds the link and the embed code of a plain id exactly', () => {
    expect(shareLink('https://web.example/', ID)).toBe(`https://web.example/share/${ID}`);
    expect(embedCode('https://embed.example', ID)).toBe(
      `<iframe src="https://embed.example/${ID}" width="100%" style="border:0;aspect-ratio:16/10;min-height:480px" loading="lazy" title="Kinetrix bike share"></iframe>`,
    );
  });

  it('escapes the attribute characters of the address', () => {
    const code = embedCode(`https://e.example/?a=1&b=<"'>`, ID);
    expect(code).toContain('src="https://e.example/?a=1&amp;b=&lt;&quot;&#39;&gt;/');
    expect(code.match(/"/g)).toHaveLength(10);
  });
});

describe('clipboard', () => {
  it('hands a pending item over before the text is ready, else writes the awaited text', async () => {
    let resolve!: (t: string) => void;
    const text = new Promise<string>((r) => (resolve = r));
    const items: unknown[] = [];
    class Item {
      constructor(readonly parts: Record<string, Promise<Blob>>) {}
    }
    const write = vi.fn(async (list: unknown[]) => {
      items.push(...list);
    });
    const done = copyPendingText(text, { write, writeText: vi.fn() }, Item as unknown as typeof ClipboardItem);
    expect(write).toHaveBeenCalledOnce();
    resolve('x');
    await done;
    expect(await (await (items[0] as Item).parts['text/plain']!).text()).toBe('x');

    const writeText = vi.fn(async () => {});
    await copyPendingText(Promise.resolve('y'), { writeText }, undefined);
    expect(writeText).toHaveBeenCalledWith('y');
  });
});

describe('share page query', () => {
  it('selects a size by name whatever its case and only a chip that exists', () => {
    const bike = sizedBike();
    expect(bike.solverInfo.chipConfigs.length).toBeLessThan(7);
    expect(selectionFromQuery(bike, { size: 'l', chip: '7' })).toEqual({ size: 2 });
    expect(selectionFromQuery(bike, { size: ['m', 'l'], chip: '0' })).toEqual({ size: 1, chip: 0 });
    expect(selectionFromQuery(bike, { size: 'XL', chip: '-1' })).toEqual({});
  });

  it('reads the first bike of the query and nothing that does not read', () => {
    const text = JSON.stringify(sizedBike());
    expect(bikeFromQuery({ bike: [text, 'x'] })?.geometry.name).toEqual(['S', 'M', 'L']);
    expect(bikeFromQuery({ bike: '{not json' })).toBeNull();
    expect(bikeFromQuery({ bike: '{"brand": 7}' })).toBeNull();
    expect(bikeFromQuery({})).toBeNull();
  });
});

describe('carried bike', () => {
  it('opens once, with its chip solution emptied', () => {
    const storage = memoryStorage();
    const bike = sizedBike();
    bike.solverInfo.chipSolution = { ...bike.solverInfo.chipSolution, error: false, shockStroke: 65 };
    expect(carryBike({ bike, spring: null, springSettings: defaultSpringSettings() }, storage)).toBe(true);
    expect(JSON.parse(storage.map.get(CARRIED_BIKE_KEY)!).bike.solverInfo.chipSolution).toEqual({});
    const taken = takeCarriedBike(storage);
    expect(taken?.bike.geometry.name).toEqual(['S', 'M', 'L']);
    expect(taken?.bike.solverInfo.chipSolution.shockStroke).toBe(55);
    expect(takeCarriedBike(storage)).toBeNull();
  });

  it('reports a carried bike that does not read and a storage that refuses', () => {
    const storage = memoryStorage();
    const logger = { emit: vi.fn() };
    storage.map.set(CARRIED_BIKE_KEY, '{"bike":1}');
    expect(takeCarriedBike(storage, logger)).toBeNull();
    expect(storage.map.has(CARRIED_BIKE_KEY)).toBe(false);
    expect(logger.emit).toHaveBeenCalledWith('Carried bike is unreadable', 'error', expect.objectContaining({ feature: 'Share' }));
    const full = { ...storage, write: () => ({ ok: false as const, error: 'full' }) };
    expect(carryBike({ bike: sizedBike(), spring: null, springSettings: defaultSpringSettings() }, full, logger)).toBe(false);
    expect(logger.emit).toHaveBeenCalledWith('Could not carry the shared bike to login', 'error', expect.objectContaining({ feature: 'Share' }));
  });
});
