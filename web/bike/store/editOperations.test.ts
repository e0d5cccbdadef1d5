// The named edit operations an assistant sends, run through the store's
// bridge on fixture bikes with the real solver: each refusal sentence, the
// values stored and reported, and the size, chip and chain rules they share
// with the editor.
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { toRaw } from 'vue';
import { deepCopy } from '@/shared';
import { initEngine, setSolverLogger } from '../solver';
import type { BikeDefinition } from '../schema/bike';
import { createBikeData } from './bikeData';
import { CHAIN_LOCK_NO_SOLVE, CHAIN_PICK_UNLOCKED } from './edits';
import { DEFAULT_CHIP_EDIT_MESSAGE, type EditOperation } from './editOperations';
import { fixtureBike, memoryStorage, quietLogger, refusalOf } from './testing';

beforeAll(async () => {
  setSolverLogger({ emit: vi.fn() });
  await initEngine();
});

const data = () => createBikeData({ storage: memoryStorage().storage, logger: quietLogger(), pageEvents: false });

/** The four-bar fixture: sizes M and L, chips Default and Low. */
const fourBar = () => fixtureBike('four-bar.json');

function open(bike: BikeDefinition = fourBar(), setup: EditOperation[] = []) {
  const store = data();
  const handle = store.putBike(bike)!;
  if (setup.length > 0) store.agent.edit(handle, setup);
  const rec = store.state.bikes.get(handle)!;
  return { store, handle, bike: () => toRaw(rec.bike), records: () => rec.mutator.records.length };
}

describe('refusals', () => {
  const selectLow: EditOperation = { op: 'setSolverInfo', field: 'selectedChip', value: 1 };
  it.each<{ what: string; ops: EditOperation[]; message: string; setup?: EditOperation[] }>([
    { what: 'a placed point', ops: [{ op: 'setPoint', point: 0, axis: 'x', value: 1 }], message: 'Point 0 is placed from the geometry and cannot be set; change the geometry instead' },
    {
      what: 'a placed point among several',
      ops: [{ op: 'setPoints', points: [{ point: 5, x: 0, y: 0 }, { point: 19, x: 0, y: 0 }] }],
      message: 'Point 19 is placed from the geometry and cannot be set; change the geometry instead',
    },
    { what: 'a size past the last', ops: [{ op: 'setGeo', field: 'reach', size: 2, value: 400 }], message: 'There is no size 2; this bike has sizes 0 to 1' },
    { what: 'a size name as text', ops: [{ op: 'setInfo', field: 'selectedSize', value: '1' }], message: 'There is no size "1"; this bike has sizes 0 to 1' },
    { what: 'an empty size name', ops: [{ op: 'setGeo', field: 'name', size: 0, value: '' }], message: 'A size name cannot be empty' },
    { what: 'a derived row', ops: [{ op: 'setGeo', field: 'stack', size: 0, value: 600 }], message: 'Stack cannot be set; only the size name and the rows the geometry table marks as inputs can' },
    { what: 'a row outside the table', ops: [{ op: 'setGeo', field: 'insertion', size: 0, value: 200 }], message: 'insertion cannot be set; only the size name and the rows the geometry table marks as inputs can' },
    { what: 'a geometry number as text', ops: [{ op: 'setGeo', field: 'reach', size: 0, value: '12' }], message: 'Reach takes a number, not "12"' },
    { what: 'a solver number as text', ops: [{ op: 'setSolverInfo', field: 'shockLength', value: '12' }], message: 'shockLength takes a number, not "12"' },
    { what: 'a flag as a boolean', ops: [{ op: 'setSolverInfo', field: 'usesIdler', value: true }], message: 'usesIdler takes a number, not true' },
    { what: 'a boolean as a number', ops: [{ op: 'setSolverInfo', field: 'shockFlip', value: 1 }], message: 'shockFlip takes true or false, not 1' },
    { what: 'a flag out of its values', ops: [{ op: 'setSolverInfo', field: 'usesIdler', value: 2 }], message: 'usesIdler cannot be 2' },
    { what: 'a choice out of its values', ops: [{ op: 'setSolverInfo', field: 'shockPinnedEnd', value: 'middle' }], message: 'shockPinnedEnd cannot be "middle"' },
    { what: 'a chip past the last', ops: [{ op: 'setSolverInfo', field: 'selectedChip', value: 2 }], message: 'There is no chip 2; this bike has chips 0 to 1' },
    { what: 'a copy of a missing chip', ops: [{ op: 'addChip', copyOf: 7 }], message: 'There is no chip 7; this bike has chips 0 to 1' },
    { what: 'a cassette without cogs', ops: [{ op: 'setDrivetrain', field: 'cassetteSize', value: ' , ' }], message: 'cassetteSize cannot be " , "; give a value in the form read_bike shows it' },
    { what: 'a list for a number', ops: [{ op: 'setDrivetrain', field: 'chainringSize', value: [30, 32] }], message: 'chainringSize takes a number, not [30,32]' },
    {
      what: 'a derailleur the picker does not offer',
      ops: [{ op: 'setDrivetrain', field: 'derailleur', value: 'sram-eagle' }],
      message: 'derailleur cannot be "sram-eagle"; use one of shimano-m8100-sgs, shimano-m8100-gs, shimano-m820, sram-ttype, sram-ttype-dh, sram-gx-dh, or null for the default',
    },
    {
      what: 'locking the chain of a bike that stopped solving in the same call',
      ops: [{ op: 'setSolverInfo', field: 'wheelAttachedTo', value: 5 }, { op: 'setChainLocked', locked: true }],
      message: CHAIN_LOCK_NO_SOLVE,
    },
    { what: 'picking a chain on an unlocked bike', ops: [{ op: 'pickChainLinks', links: 110 }], message: CHAIN_PICK_UNLOCKED },
    { what: 'a parameter of the default chip', ops: [{ op: 'setChipParameter', field: 'reach', value: 5 }], message: DEFAULT_CHIP_EDIT_MESSAGE },
    { what: 'an offset of the default chip', ops: [{ op: 'setChipPoint', table: 'primary', point: 5, axis: 'x', value: 1 }], message: DEFAULT_CHIP_EDIT_MESSAGE },
    { what: 'a chip parameter as text', ops: [selectLow, { op: 'setChipParameter', field: 'reach', value: '5' }], message: 'reach takes a number, not "5"' },
    {
      what: 'an offset point the four-bar chips lack',
      ops: [selectLow, { op: 'setChipPoint', table: 'primary', point: 9, axis: 'x', value: 1 }],
      message: "The primary table has no point 9 for this bike's chips; set a point the chip tables show for this bike instead",
    },
    { what: 'moving a missing size', ops: [{ op: 'moveSize', size: 4, direction: 'after' }], message: 'There is no size 4; this bike has sizes 0 to 1' },
    { what: 'deleting a missing chip', ops: [{ op: 'deleteChip', chip: 3 }], message: 'There is no chip 3; this bike has chips 0 to 1' },
  ])('$what', ({ ops, message }) => {
    const { store, handle, bike, records } = open();
    const before = deepCopy(bike());
    const refusal = refusalOf(() => store.agent.edit(handle, ops));
    expect(refusal.code).toBe('refused');
    expect(refusal.message).toBe(message);
    expect(bike()).toEqual(before);
    expect(records()).toBe(0);
  });
});

describe('stored values', () => {
  it.each<{ what: string; op: EditOperation; stored: unknown; setup?: EditOperation[]; check?: (b: BikeDefinition) => void }>([
    { what: 'reach 1e9 stores the bound', op: { op: 'setGeo', field: 'reach', size: 1, value: 1e9 }, stored: 5000 },
    { what: 'an infinite head angle stores the lower bound', op: { op: 'setGeo', field: 'hta', size: 0, value: -Infinity }, stored: 10 },
    { what: 'a number size name is text', op: { op: 'setGeo', field: 'name', size: 0, value: 12 }, stored: '12' },
    { what: 'an infinite shock length stores the bound', op: { op: 'setSolverInfo', field: 'shockLength', value: Infinity }, stored: 1000 },
    { what: 'a model year before 1900 stores 2000', op: { op: 'setInfo', field: 'modelYear', value: '1850' }, stored: '2000' },
    { what: 'a model year reads its first four characters', op: { op: 'setInfo', field: 'modelYear', value: '2031 edition' }, stored: '2031' },
    { what: 'a brand cut to what the bike holds', op: { op: 'setInfo', field: 'brand', value: 'b'.repeat(60) }, stored: 'b'.repeat(50) },
    { what: 'a model year as a number', op: { op: 'setInfo', field: 'modelYear', value: 2024 }, stored: '2024' },
    { what: 'a cassette from text, sorted', op: { op: 'setDrivetrain', field: 'cassetteSize', value: '10, 52 24' }, stored: [52, 24, 10] },
    { what: 'a cassette from a list', op: { op: 'setDrivetrain', field: 'cassetteSize', value: [11, 46] }, stored: [46, 11] },
    {
      what: 'text without a cog restores the default cassette',
      setup: [{ op: 'setDrivetrain', field: 'cassetteSize', value: [11, 46] }],
      op: { op: 'setDrivetrain', field: 'cassetteSize', value: 'stock' },
      stored: [51, 45, 39, 33, 28, 24, 21, 18, 16, 14, 12, 10],
    },
    { what: 'a pickable derailleur', op: { op: 'setDrivetrain', field: 'derailleur', value: 'sram-ttype' }, stored: 'sram-ttype' },
    { what: 'a chainring clamped and rounded', op: { op: 'setDrivetrain', field: 'chainringSize', value: 33.6 }, stored: 34 },
    { what: 'a size name picked as the shown size', op: { op: 'setInfo', field: 'selectedSize', value: 1 }, stored: 1 },
    {
      what: 'setPoints reports every point, in the order given',
      op: { op: 'setPoints', points: [{ point: 6, x: -118, y: 331 }, { point: 5, x: -414, y: 21 }] },
      stored: [-118, 331, -414, 21],
    },
    {
      what: 'a fork on every size, clamped',
      op: { op: 'setForkOnAllSizes', forkLength: 1e9, forkTravel: 170 },
      stored: undefined,
      check: (b) => {
        expect(b.geometry.forkLength).toEqual([5000, 5000]);
        expect(b.solverInfo.forkTravel).toBe(170);
      },
    },
  ])('$what', ({ op, stored, setup = [], check }) => {
    const { store, handle, bike, records } = open(fourBar(), setup);
    const answer = store.agent.edit(handle, [op])!;
    expect(answer.ops).toEqual([stored === undefined ? { op: op.op, outcome: 'changed' } : { op: op.op, outcome: 'changed', stored }]);
    expect(records()).toBe(setup.length > 0 ? 2 : 1);
    check?.(bike());
  });

  it('keeps a derailleur the bike already has, even one the picker no longer offers', () => {
    const doc = fourBar();
    doc.drivetrainInfo.derailleur = 'sram-eagle';
    const { store, handle } = open(doc);
    expect(store.agent.edit(handle, [{ op: 'setDrivetrain', field: 'derailleur', value: 'sram-eagle' }])!.ops[0]!.outcome).toBe('unchanged');
    expect(store.agent.edit(handle, [{ op: 'setDrivetrain', field: 'derailleur', value: null }])!.ops[0]).toEqual({
      op: 'setDrivetrain',
      outcome: 'changed',
      stored: null,
    });
  });

  it('echoes a long model name cut without a lone surrogate half', () => {
    const { store, handle } = open();
    const name = `${'m'.repeat(199)}😀 and more`;
    const [entry] = store.agent.edit(handle, [{ op: 'setInfo', field: 'modelName', value: name }])!.ops;
    expect(entry).toEqual({ op: 'setInfo', outcome: 'changed', stored: 'm'.repeat(199) });
  });
});

describe('sizes', () => {
  it('adds a size after, stepping reach, seat tube and head tube, named after its index and selected', () => {
    const { store, handle, bike } = open();
    const g = deepCopy(bike().geometry);
    const answer = store.agent.edit(handle, [{ op: 'addSize', size: 0, direction: 'after' }])!;
    expect(answer.ops).toEqual([{ op: 'addSize', outcome: 'changed' }]);
    expect(answer.geometry).toEqual([]);
    expect(answer.chipGeometry).toEqual([]);
    const after = bike().geometry;
    expect(after.name).toEqual(['M', 'Size 1', 'L']);
    expect(after.reach).toEqual([g.reach[0], g.reach[0]! + 20, g.reach[1]]);
    expect(after.stl[1]).toBe(g.stl[0]! + 30);
    expect(after.htl[1]).toBe(g.htl[0]! + 10);
    expect(bike().selectedSize).toBe(1);
    expect(bike().outline.sizes).toHaveLength(3);
  });

  it('adds a size before by stepping down, and nothing past ten sizes', () => {
    const grow: EditOperation[] = Array.from({ length: 8 }, () => ({ op: 'addSize', size: 0, direction: 'before' }));
    const { store, handle, bike, records } = open(fourBar(), grow);
    expect(bike().geometry.name).toHaveLength(10);
    expect(bike().geometry.reach[0]).toBe(bike().geometry.reach[1]! - 20);
    expect(bike().geometry.name[0]).toBe('Size 0');
    const answer = store.agent.edit(handle, [{ op: 'addSize', size: 9, direction: 'after' }])!;
    expect(answer.ops).toEqual([{ op: 'addSize', outcome: 'unchanged' }]);
    expect(records()).toBe(1);
  });

  it.each<{ what: string; selected: number; op: EditOperation; names: string[]; now: number }>([
    { what: 'moving the selected size selects its neighbour', selected: 0, op: { op: 'moveSize', size: 0, direction: 'after' }, names: ['L', 'M'], now: 0 },
    { what: 'moving past the end changes nothing', selected: 0, op: { op: 'moveSize', size: 1, direction: 'after' }, names: ['M', 'L'], now: 0 },
    { what: 'deleting a size before the selected keeps that size', selected: 1, op: { op: 'deleteSize', size: 0 }, names: ['L'], now: 0 },
    { what: 'deleting the selected last size selects the new last', selected: 1, op: { op: 'deleteSize', size: 1 }, names: ['M'], now: 0 },
  ])('$what', ({ selected, op, names, now }) => {
    const { store, handle, bike } = open(fourBar(), [{ op: 'setInfo', field: 'selectedSize', value: selected }]);
    store.agent.edit(handle, [op]);
    expect(bike().geometry.name).toEqual(names);
    expect(bike().selectedSize).toBe(now);
  });

  it('never deletes the only size', () => {
    const { store, handle, bike } = open(fourBar(), [{ op: 'deleteSize', size: 1 }]);
    expect(store.agent.edit(handle, [{ op: 'deleteSize', size: 0 }])!.ops[0]!.outcome).toBe('unchanged');
    expect(bike().geometry.name).toEqual(['M']);
  });
});

describe('flip chips', () => {
  it('adds blank and copied chips after the selected one, selecting each', () => {
    const { store, handle, bike } = open();
    const answer = store.agent.edit(handle, [{ op: 'addChip' }, { op: 'addChip', copyOf: 2 }])!;
    expect(answer.ops).toEqual([
      { op: 'addChip', outcome: 'changed', stored: 1 },
      { op: 'addChip', outcome: 'changed', stored: 2 },
    ]);
    expect(bike().solverInfo.chipConfigs.map((c) => c.name)).toEqual(['Default', 'Chip - 1', 'Low - Copy', 'Low']);
    expect(bike().solverInfo.chipConfigs[2]!.rearWheel).toBe(720.5);
  });

  it('never deletes chip 0, and moves the selection back over a deleted chip', () => {
    const { store, handle, bike } = open(fourBar(), [{ op: 'setSolverInfo', field: 'selectedChip', value: 1 }]);
    const answer = store.agent.edit(handle, [{ op: 'deleteChip', chip: 0 }, { op: 'deleteChip', chip: 1 }])!;
    expect(answer.ops.map((e) => e.outcome)).toEqual(['unchanged', 'changed']);
    expect(bike().solverInfo.selectedChip).toBe(0);
    expect(bike().solverInfo.chipConfigs).toHaveLength(1);
  });

  it('sets the selected chip\'s parameters and offsets, clamped and rounded', () => {
    const { store, handle, bike } = open(fourBar(), [{ op: 'setSolverInfo', field: 'selectedChip', value: 1 }]);
    const answer = store.agent.edit(handle, [
      { op: 'setChipParameter', field: 'reach', value: 1e9 },
      { op: 'setChipParameter', field: 'name', value: 'Steep' },
      { op: 'setChipPoint', table: 'primary', point: 5, axis: 'y', value: 3.14159 },
    ])!;
    expect(answer.ops.map((e) => (e.outcome === 'changed' ? e.stored : null))).toEqual([200, 'Steep', 3.14]);
    expect(bike().solverInfo.chipConfigs[1]!.primary[5]).toEqual([0, 3.14]);
    expect(answer.chipGeometry.map((c) => c.field)).toContain('reach');
  });
});

describe('chain', () => {
  it('locks every size to an even chain, picks a length for the selected size, and unlocks to zero', () => {
    const { store, handle, bike } = open();
    const answer = store.agent.edit(handle, [
      { op: 'setChainLocked', locked: true },
      { op: 'pickChainLinks', links: 131 },
    ])!;
    expect(answer.ops).toEqual([
      { op: 'setChainLocked', outcome: 'changed', stored: true },
      { op: 'pickChainLinks', outcome: 'changed', stored: 132 },
    ]);
    expect(bike().geometry.chainLinks[0]).toBe(132);
    expect(bike().geometry.chainLinks[1]! % 2).toBe(0);
    expect(bike().geometry.chainLinks[1]!).toBeGreaterThan(0);
    expect(store.agent.edit(handle, [{ op: 'setChainLocked', locked: true }])!.ops[0]!.outcome).toBe('unchanged');
    const unlocked = store.agent.edit(handle, [{ op: 'setChainLocked', locked: false }])!;
    expect(unlocked.ops).toEqual([{ op: 'setChainLocked', outcome: 'changed', stored: false }]);
    expect(bike().geometry.chainLinks).toEqual([0, 0]);
  });
});
