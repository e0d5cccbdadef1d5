// The page's measuring, view and session tools over the real store and
// solver: what each hands on, the refusals in their order, and that nothing
// of the user's open bikes changes under a tool that only looks.
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { toRaw } from 'vue';
import { initEngine, setSolverLogger } from '@/bike/solver';
import { createBikeData, type LibraryName } from '@/bike/store';
import { fixtureBike, memoryStorage, quietLogger } from '@/bike/store/testing';
import type { BikeDefinition } from '@/bike/schema';
import { createAgentContext, type SavedBikeEntry } from './context';
import { createHandlers } from './handlers';
import { createCommandHandler } from './dispatcher';
import { ToolRegistry } from './registry';
import { globMatches } from './sessionTools';

beforeAll(async () => {
  setSolverLogger({ emit: vi.fn() });
  await initEngine();
});

interface PageOptions {
  bikes?: BikeDefinition[];
  listings?: Partial<Record<LibraryName, SavedBikeEntry[]>>;
  load?: (library: LibraryName, id: string) => Promise<BikeDefinition | null>;
  /** The chip the first bike has selected. */
  chip?: number;
}

function page({ bikes = [fixtureBike('four-bar.json')], listings = {}, load, chip = 0 }: PageOptions = {}) {
  const store = createBikeData({ storage: memoryStorage().storage, logger: quietLogger(), pageEvents: false });
  const handles = bikes.map((b) => store.putBike(b)!);
  if (handles[0]) store.selectBike(handles[0]);
  if (chip !== 0) store.agent.edit(handles[0]!, [{ op: 'setSolverInfo', field: 'selectedChip', value: chip }]);
  const context = createAgentContext({
    bridge: () => store.agent,
    savedListing: (library) => listings[library] ?? [],
    loadSavedBike: load,
    targetPoints: () => [
      [0, 3],
      [150, 2.5],
    ],
    sessionName: () => 'Swift Heron',
  });
  const handlers = createHandlers(context);
  const logger = { emit: vi.fn() };
  const handleCommand = createCommandHandler({ handlers, logger });
  let n = 0;
  async function call(tool: string, args: Record<string, unknown>) {
    const reply = await handleCommand({ id: `c${++n}`, tool, args });
    return reply.ok ? { ok: true as const, result: reply.result as Record<string, any> } : { ok: false as const, ...reply.error };
  }
  const record = (handle: string) => store.openBikes[store.agent.list().findIndex((r) => r.handle === handle)]!;
  /** What a tool that only looks must leave as it was. */
  const snapshot = () =>
    store.agent.list().map((row) => {
      const rec = record(row.handle);
      return {
        row,
        bike: JSON.stringify(toRaw(rec.bike)),
        result: JSON.stringify(toRaw(rec.result)),
        history: [rec.mutator.records.length, rec.mutator.idx],
        unsaved: store.isBikeUnsaved(row.handle),
      };
    });
  return { store, handles, handle: handles[0]!, handlers, call, record, snapshot, logger };
}



describe('the handler table', () => {
  it('answers every tool that does not run on the server alone', () => {
    const { handlers } = page();
    const pageTools = ToolRegistry.filter((r) => r.runs !== 'worker').map((r) => r.name);
    expect(pageTools).toHaveLength(23);
    expect(pageTools.filter((name) => !handlers.has(name))).toEqual([]);
  });
});

describe('tools that only look', () => {
  const ops = [{ op: 'setPoint', point: 6, axis: 'x', value: 5 }];
  it.each([
    ['evaluate', { ops, references: [{ target: 'leverage' }] }],
    ['evaluate', { ops: [{ op: 'setGeo', field: 'reach', size: 0, value: 9999 }] }],
    ['evaluate_batch', { candidates: [[{ point: 6, axis: 'x', value: 5 }]] }],
    [
      'evaluate_chip_batch',
      { candidates: [[{ op: 'setChipPoint', table: 'secondary', point: 6, axis: 'x', value: 3 }]], geometry: ['reach'] },
    ],
    ['sensitivity', { ops, coordinates: [{ point: 3, axis: 'y' }, { point: 6, axis: 'x' }] }],
    ['fit', { reference: { target: 'leverage' }, free: [{ point: 6, x: { min: -5, max: 5 } }] }],
    ['show_bikes', {}],
    ['view_bike', {}],
    ['view_bike_results', { chip: 1 }],
    ['view_drivetrain_poses', { chip: 0, gear: 3 }],
    ['list_bikes', {}],
    ['search_saved_bikes', {}],
  ])('%s leaves bikes, selection, results, history and unsaved flag as they were', async (tool, args) => {
    const bike = fixtureBike('four-bar.json');
    bike.solverInfo.shockLengthFixed = 1;
    const chip = tool === 'evaluate_chip_batch' ? 1 : 0;
    const { call, handles, snapshot } = page({ bikes: [bike, fixtureBike('six-bar.json')], chip });
    const before = snapshot();
    const a = tool === 'show_bikes' ? { bikes: handles } : { bike: handles[0], ...args };
    const reply = await call(tool, a);
    expect(reply.ok, JSON.stringify(reply)).toBe(true);
    expect(snapshot()).toEqual(before);
  });
});

describe('evaluate', () => {
  it('answers the bike as it stands without operations', async () => {
    const { call, handle, store } = page();
    const reply = await call('evaluate', { bike: handle });
    expect(reply.result).toEqual({
      ops: [],
      geometry: [],
      chipGeometry: [],
      linkSpans: [],
      basis: 'ground',
      references: [],
      ...store.agent.solverInput(handle),
    });
  });

  it('hands references on: another bike as its solver input, a target as its points', async () => {
    const { call, handles, store } = page({ bikes: [fixtureBike('four-bar.json'), fixtureBike('six-bar.json')] });
    const reply = await call('evaluate', {
      bike: handles[0],
      ops: [{ op: 'setPoint', point: 6, axis: 'x', value: 5 }],
      references: [{ bike: handles[1] }, { target: 'antisquat' }],
    });
    expect(reply.result!.ops).toEqual([{ op: 'setPoint', outcome: 'changed', stored: 5 }]);
    expect(reply.result!.references).toEqual([
      { bike: handles[1], solverPayload: store.agent.referencePayload(handles[1]!) },
      { target: 'antisquat', points: [[0, 3], [150, 2.5]] },
    ]);
  });

  it('refuses a bike with a row it cannot compute, even without operations', async () => {
    const { call, handle, record } = page();
    toRaw(record(handle).bike).geometry.stack[0] = NaN;
    const reply = await call('evaluate', { bike: handle });
    expect(reply).toMatchObject({ ok: false, code: 'refused' });
    expect(reply.ok || reply.message).toContain('so it cannot be evaluated');
  });

  it('answers "unknown-bike" for a reference that names no bike', async () => {
    const { call, handle } = page();
    expect(await call('evaluate', { bike: handle, references: [{ bike: 'nope' }] })).toMatchObject({ code: 'unknown-bike' });
  });
});

describe('evaluate_chip_batch', () => {
  it('previews each candidate on the bike as it stands, not on the one before', async () => {
    const { call, handle } = page({ chip: 1 });
    const move = (value: number) => [{ op: 'setChipPoint', table: 'secondary', point: 6, axis: 'x', value }];
    const reply = await call('evaluate_chip_batch', { bike: handle, candidates: [move(3), move(3)], geometry: ['reach', 'hta'] });
    const [a, b] = reply.result!.candidates;
    expect(a.ops).toEqual(b.ops);
    expect(a.ops[0].outcome).toBe('changed');
    expect(Object.keys(a.geometry)).toEqual(['reach', 'hta']);
    expect(a.solverPayload).toBe(b.solverPayload);
  });

  it('names the candidate a refusal comes from', async () => {
    const { call, handle } = page({ chip: 1 });
    const ok = [{ op: 'setChipParameter', field: 'shockStroke', value: 140 }];
    const bad = [{ op: 'setChipParameter', field: 'shockStroke', value: 'long' }];
    const reply = await call('evaluate_chip_batch', { bike: handle, candidates: [ok, ok, bad] });
    expect(reply).toMatchObject({ ok: false, code: 'refused' });
    expect(reply.ok || reply.message).toMatch(/^Candidate 2: /);
    const chip0 = page();
    const onChip0 = await chip0.call('evaluate_chip_batch', { bike: chip0.handle, candidates: [ok] });
    expect(onChip0.ok || onChip0.message).toMatch(/^Candidate 0: The default chip cannot be edited/);
  });
});

describe('sensitivity', () => {
  it('hands on both moved inputs for a held point and none for a free one, 1 mm by default', async () => {
    const bike = fixtureBike('four-bar.json');
    bike.solverInfo.shockLengthFixed = 1;
    const { call, handle, store } = page({ bikes: [bike] });
    const reply = await call('sensitivity', { bike: handle, coordinates: [{ point: 3, axis: 'y' }, { point: 6, axis: 'x' }] });
    const previewed = reply.result!.previewed as { point: number; plus: string; minus: string }[];
    expect(previewed.map((p) => p.point)).toEqual([3]);
    const y = (payload: string) => (JSON.parse(payload) as { points: number[][] }).points[3]![1]!;
    const own = y(store.agent.solverInput(handle)!.solverPayload);
    // The eye follows its shock's length, so it lands near, not at, 1 mm either side.
    expect(y(previewed[0]!.plus) - own).toBeGreaterThan(0.5);
    expect(own - y(previewed[0]!.minus)).toBeGreaterThan(0.5);
  });

  it.each([
    [{ deltaMm: 0.05, coordinates: [{ point: 6, axis: 'x' }] }, 'invalid-args', ''],
    [{ coordinates: [{ point: 19, axis: 'x' }] }, 'refused', 'Point 19 is placed from the geometry'],
  ])('refuses %j', async (args, code, message) => {
    const { call, handle } = page();
    const reply = await call('sensitivity', { bike: handle, ...args });
    expect(reply).toMatchObject({ ok: false, code });
    expect(reply.ok || reply.message).toContain(message);
  });
});

describe('fit', () => {
  const leverage = { target: 'leverage' };

  it('refuses a selected chip before the reference or the points', async () => {
    const { call, handle } = page({ chip: 1 });
    const reply = await call('fit', { bike: handle, reference: { bike: 'nope' }, free: [{ point: 19, x: { min: -1, max: 1 } }] });
    expect(reply).toMatchObject({
      code: 'refused',
      message: "Chip 1 is selected, and fit works on the bike's own points; select chip 0 first",
    });
  });

  it.each([
    ['a shock eye without width on x', { free: [{ point: 3, x: { min: 0, max: 0 }, y: { min: -5, max: 5 } }] }, /^Point 3 is an eye of a fixed-length shock/],
    ['a placed point', { free: [{ point: 19, x: { min: -1, max: 1 } }] }, /^Point 19 is placed/],
    ['an unknown link', { free: [{ point: 6, x: { min: -1, max: 1 } }], limits: { linkSpans: [{ link: 7, max: 100 }] } }, /^This bike has no link 7 to limit/],
    ['a bad point inside a variant', { free: [{ point: 6, x: { min: -1, max: 1 } }], variants: [{}, { free: [{ point: 1, y: { min: -1, max: 1 } }] }] }, /^Point 1 is placed/],
  ])('refuses %s', async (_, args, message) => {
    const bike = fixtureBike('four-bar.json');
    bike.solverInfo.shockLengthFixed = 1;
    const { call, handle } = page({ bikes: [bike] });
    const reply = await call('fit', { bike: handle, reference: leverage, ...args });
    expect(reply).toMatchObject({ ok: false, code: 'refused' });
    expect(reply.ok || reply.message).toMatch(message);
  });

  it('collects the links of the free points and limits, each point once', async () => {
    const { call, handle, store } = page();
    const reply = await call('fit', {
      bike: handle,
      reference: leverage,
      free: [{ point: 6, x: { min: -5, max: 5 } }],
      variants: [{ limits: { linkSpans: [{ link: 1, max: 900 }] } }],
    });
    expect(reply.ok).toBe(true);
    const read = store.agent.read(handle, { sections: ['points'] }) as { points: { point: number; links: number[] }[] };
    const expected = new Set([...read.points[6]!.links, 1]);
    const links = reply.result!.links as { link: number; points: number[] }[];
    expect(links.map((l) => l.link).sort()).toEqual([...expected].sort());
    for (const l of links) expect(new Set(l.points).size).toBe(l.points.length);
    expect(reply.result!.reference).toEqual({ target: 'leverage', points: [[0, 3], [150, 2.5]] });
    expect(reply.result!.rearAxleDiffersBySize).toBeUndefined();
  });
});

describe('the in-chat view', () => {
  it('names the shown bikes and refuses a handle listed twice', async () => {
    const unnamed = fixtureBike('six-bar.json');
    Object.assign(unnamed, { brand: '', modelName: '', modelYear: '2024' });
    const { call, handles } = page({ bikes: [fixtureBike('four-bar.json'), unnamed] });
    const reply = await call('show_bikes', { bikes: handles, view: 'plots' });
    expect(reply.result).toEqual({
      summary: 'Showing 2026 Kinetrix Four bar "test" ✓, an unnamed bike from session Swift Heron.',
      session: 'Swift Heron',
      bikes: [
        { handle: handles[0], brand: 'Kinetrix', modelName: 'Four bar "test" ✓', modelYear: '2026' },
        { handle: handles[1], brand: '', modelName: '', modelYear: '2024' },
      ],
      view: 'plots',
    });
    const twice = await call('show_bikes', { bikes: [handles[0], handles[0]] });
    expect(twice).toMatchObject({ code: 'invalid-args' });
    expect(twice.ok || twice.message).toContain('A bike is listed more than once');
  });

  it('hands out copies without the file path', async () => {
    const bike = fixtureBike('four-bar.json');
    bike.filePath = '/home/rider/bikes/secret.json';
    const { call, handle, record } = page({ bikes: [bike] });
    for (const tool of ['view_bike', 'view_bike_results']) {
      const reply = await call(tool, { bike: handle, chip: 0 });
      expect(reply.result!.bike.filePath).toBe('');
    }
    expect(record(handle).bike.filePath).toBe('/home/rider/bikes/secret.json');
  });

  it('solves the copy at the chip and size asked for, with the sweep numbers', async () => {
    const { call, handle, record } = page();
    const reply = await call('view_bike_results', { bike: handle, chip: 1 });
    expect(reply.result!.bike.solverInfo.selectedChip).toBe(1);
    expect(record(handle).bike.solverInfo.selectedChip).toBe(0);
    expect(reply.result!.kinematicData.solvedCassette).toEqual(record(handle).bike.drivetrainInfo.cassetteSize);
    expect(reply.result!.outcome).toEqual({ failed: false, invalidParams: [], failedFallbacks: [], failedSprocketClearance: [] });
    const sweep = reply.result!.sweep as (number | null)[];
    expect(sweep.length).toBeGreaterThan(8);
    expect(sweep.every((v) => v === null || Number.isFinite(v))).toBe(true);
  });

  it('poses every state of the sweep', async () => {
    const { call, handle } = page();
    const sweep = (await call('view_bike_results', { bike: handle, chip: 0 })).result!.sweep as number[];
    const states = sweep[2]!;
    const poses = (await call('view_drivetrain_poses', { bike: handle, chip: 0, gear: 12 })).result!.poses as unknown[];
    expect(poses).toHaveLength(states);
    expect(states).toBeLessThanOrEqual(601);
    expect(poses.some((p) => p !== null)).toBe(true);
  });

  it.each([
    ['view_bike_results', { chip: 2 }, 'Bike H has no chip 2.'],
    ['view_bike_results', { chip: 0, size: 2 }, 'Bike H has no size 2.'],
    ['view_drivetrain_poses', { chip: 0, gear: 13 }, 'Bike H has 12 gears, so it has no gear 13.'],
    ['view_drivetrain_poses', { chip: 0, gear: 0 }, 'gear'],
  ])('%s %j is refused', async (tool, args, message) => {
    const { call, handle } = page();
    const reply = await call(tool, { bike: handle, ...args });
    expect(reply).toMatchObject({ ok: false, code: 'invalid-args' });
    expect(reply.ok || reply.message).toContain(message.replace('Bike H', `Bike ${handle}`));
  });

  it('answers an unsolvable bike with no results and no poses', async () => {
    const { call, handle } = page({ bikes: [fixtureBike('refused-three.json')] });
    const results = await call('view_bike_results', { bike: handle, chip: 0 });
    expect(results.ok, JSON.stringify(results)).toBe(true);
    expect(results.result!.kinematicData).toBeNull();
    expect(results.result!.outcome.failed).toBe(true);
    expect((await call('view_drivetrain_poses', { bike: handle, chip: 0, gear: 1 })).result).toEqual({ poses: [] });
  });
});

describe('the saved-bike search', () => {
  it.each([
    ['*brand model*', 'brand 2024 model v1', false],
    ['*brand*model*', 'brand 2024 model v1', true],
    ['*model*', 'brand 2024 model v1', true],
    ['*m?del*', 'brand 2024 model v1', true],
    ['*m?del*', 'brand 2024 mdel v1', false],
    ['*(a+)*', 'x (a+) y', true],
    ['*a.c*', 'abc', false],
    ['*[v]*', 'v', false],
    ['', '', true],
    ['**', 'anything', true],
    ['a*', 'ba', false],
  ])('%s against %s: %s', (pattern, text, found) => {
    expect(globMatches(pattern, text)).toBe(found);
  });

  const entry = (id: string, modelName: string, brand = 'Brand', modelYear = '2024'): SavedBikeEntry => ({
    id,
    brand,
    modelYear,
    modelName,
    version: 'v1',
  });

  it('finds a model whatever the case, not across the year, in library order, 25 rows of all matches', async () => {
    const many = Array.from({ length: 30 }, (_, i) => entry(`p${i}`, `Model ${i}`));
    const { call } = page({ listings: { private: many, team: [entry('t1', 'Other')], public: [entry('x', 'Model P')] } });
    const all = await call('search_saved_bikes', { query: 'MODEL' });
    expect(all.result!.matches).toBe(30);
    expect(all.result!.bikes).toHaveLength(25);
    expect(all.result!.bikes[0]).toEqual({ library: 'private', id: 'p0', brand: 'Brand', modelYear: '2024', modelName: 'Model 0', version: 'v1' });
    expect((await call('search_saved_bikes', { query: 'brand model' })).result!.matches).toBe(0);
    expect((await call('search_saved_bikes', { query: 'brand*model 1?' })).result!.matches).toBe(11);
    const ordered = await call('search_saved_bikes', { libraries: ['public', 'team'] });
    expect(ordered.result!.bikes.map((b: { id: string }) => b.id)).toEqual(['x', 't1']);
    const twice = await call('search_saved_bikes', { libraries: ['team', 'team'] });
    expect(twice.ok || twice.message).toContain('A library may be listed once.');
  });
});

describe('opening and closing bikes', () => {
  const saved = (id: string) => {
    const bike = fixtureBike('six-bar.json');
    Object.assign(bike, { id, database: 1 });
    return bike;
  };
  const listings = { private: [{ id: 's1', brand: 'Brand', modelYear: '2024', modelName: 'Six', version: 'v1' }] };

  it('opens a saved bike twice as two tabs, keeps the selection and lists both handles', async () => {
    const { call, handle, store } = page({ listings, load: async (_, id) => saved(id) });
    const a = (await call('open_bike', { library: 'private', id: 's1' })).result!.bike;
    const b = (await call('open_bike', { library: 'private', id: 's1' })).result!.bike;
    expect(a).not.toBe(b);
    expect(store.agent.list().find((r) => r.selected)!.handle).toBe(handle);
    const rows = (await call('list_bikes', {})).result!.bikes as { handle: string; saved?: unknown; unsaved: boolean }[];
    expect(rows.find((r) => r.handle === a)).toMatchObject({ saved: { library: 'private', id: 's1' }, unsaved: false });
    const found = await call('search_saved_bikes', { query: 'six' });
    expect(found.result!.bikes[0].open).toEqual([a, b]);
  });

  it.each([
    ['an id the library lacks', { id: 'zz' }, { code: 'not-found', message: 'The private library has no bike with the id zz. Call search_saved_bikes for current ids.' }],
    ['a failed load', { id: 's1' }, { code: 'refused', message: 'The saved bike could not be loaded. It may have been deleted, or the connection may be down.' }],
  ])('refuses %s', async (_, args, error) => {
    const { call, snapshot } = page({ listings, load: async () => null });
    const before = snapshot();
    expect(await call('open_bike', { library: 'private', ...args })).toMatchObject(error);
    expect(snapshot()).toEqual(before);
  });

  it('looks the id up before the room: a bad id on a full session is "not-found"', async () => {
    const { call } = page({ bikes: Array.from({ length: 18 }, () => fixtureBike('four-bar.json')), listings, load: async (_, id) => saved(id) });
    expect(await call('open_bike', { library: 'private', id: 'zz' })).toMatchObject({ code: 'not-found' });
    expect(await call('open_bike', { library: 'private', id: 's1' })).toMatchObject({ code: 'session-full' });
    expect(await call('create_bike', {})).toMatchObject({ code: 'session-full' });
    expect(await call('duplicate_bike', { bike: 'nope' })).toMatchObject({ code: 'session-full' });
  });

  it('selects a created bike only on an empty session', async () => {
    const empty = page({ bikes: [] });
    const first = (await empty.call('create_bike', {})).result!.bike;
    expect(empty.store.agent.list()).toMatchObject([{ handle: first, selected: true, unsaved: true }]);
    const second = (await empty.call('create_bike', {})).result!.bike;
    expect(empty.store.agent.list().find((r) => r.handle === second)!.selected).toBe(false);
  });

  it('duplicates and closes bikes that are not selected, and refuses the selected one', async () => {
    const { call, handle, store } = page();
    const copy = (await call('duplicate_bike', { bike: handle })).result!.bike;
    expect(store.agent.list().map((r) => [r.handle, r.selected])).toEqual([[handle, true], [copy, false]]);
    expect(await call('close_bike', { bike: handle })).toMatchObject({
      code: 'refused',
      message: expect.stringMatching(/^That bike is the one the user has selected/),
    });
    expect(await call('close_bike', { bike: copy })).toEqual({ ok: true, result: {} });
    expect(await call('close_bike', { bike: copy })).toMatchObject({ code: 'unknown-bike' });
    expect(store.agent.list().map((r) => r.handle)).toEqual([handle]);
  });

  it.each([
    ['save_bike', 'In an app session the user saves in the Kinetrix app'],
    ['unlock_bike', "In an app session the user changes a saved bike's lock"],
    ['check_out_bike', "In an app session the user changes a saved bike's lock"],
    ['check_in_bike', "In an app session the user changes a saved bike's lock"],
  ])('%s is refused, after "unknown-bike"', async (tool, start) => {
    const { call, handle } = page();
    expect(await call(tool, { bike: 'nope' })).toMatchObject({ code: 'unknown-bike' });
    const reply = await call(tool, { bike: handle });
    expect(reply).toMatchObject({ ok: false, code: 'refused' });
    expect(reply.ok || reply.message).toMatch(new RegExp(`^${start}`));
  });
});
