// The setters' rules: sizes, flip chips, the chain lock, slider codes, the
// lower idler and the outline rules.
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { initEngine, setSolverLogger } from '../solver';
import { createDefaultBike } from '../schema/bike';
import { pitchRadius } from '../numeric/geometry';
import { dropperPosts } from '../catalogues/droppers';
import { createBikeData } from './bikeData';
import { CHAIN_LOCK_NO_SOLVE, CHAIN_PICK_UNLOCKED } from './edits';
import { fixtureBike, memoryStorage, offlineSolve, offlineSteps, quietLogger } from './testing';

beforeAll(async () => {
  setSolverLogger({ emit: vi.fn() });
  await initEngine();
});

/** A store whose steps ask no solver: the rules below are about the document only. */
function offline() {
  return createBikeData({
    storage: memoryStorage().storage,
    logger: quietLogger(),
    pageEvents: false,
    steps: offlineSteps(),
    solve: offlineSolve,
  });
}

function withSizes(reach: number[], selected = 0) {
  const data = offline();
  const bike = createDefaultBike();
  bike.geometry = { ...bike.geometry };
  for (const [key, row] of Object.entries(bike.geometry)) {
    (bike.geometry as Record<string, unknown[]>)[key] = reach.map((_, i) => (key === 'reach' ? reach[i] : row[0]));
  }
  bike.geometry.name = reach.map((_, i) => `S${i}`);
  bike.outline.sizes = reach.map((_, i) => ({ topTubeDrop: i }));
  bike.selectedSize = selected;
  data.putBike(bike);
  const open = data.selectedBike!;
  return { data, bike: open.bike, records: () => open.mutator.records.length };
}

describe('size rules', () => {
  it.each([
    { what: 'before size 0 of one size', reach: [450], op: 'before', size: 0, want: [430, 450], names: ['Size 0', 'S0'], selected: 0 },
    { what: 'after size 0 of two sizes', reach: [450, 470], op: 'after', size: 0, want: [450, 470, 470], names: ['S0', 'Size 1', 'S1'], selected: 1 },
    { what: 'nothing on ten sizes', reach: Array.from({ length: 10 }, (_, i) => 400 + i), op: 'after', size: 0, want: null, names: null, selected: 0 },
    { what: 'nothing for a size out of range', reach: [450], op: 'after', size: 3, want: null, names: null, selected: 0 },
  ] as const)('addSize: $what', ({ reach, op, size, want, names, selected }) => {
    const { data, bike, records } = withSizes([...reach]);
    data.addSize(op, size);
    if (want === null) {
      expect(records()).toBe(0);
      expect(bike.geometry.reach).toEqual(reach);
      return;
    }
    expect(records()).toBe(1);
    expect(bike.geometry.reach).toEqual(want);
    expect(bike.geometry.name).toEqual(names);
    expect(bike.selectedSize).toBe(selected);
    expect(bike.outline.sizes.length).toBe(want.length);
    expect(bike.geometry.stl.length).toBe(want.length);
    data.undo();
    expect(bike.geometry.reach).toEqual(reach);
  });

  it('adds a size before by subtracting the reach, seat tube and head tube steps', () => {
    const { data, bike } = withSizes([450]);
    const stl = bike.geometry.stl[0]!;
    const htl = bike.geometry.htl[0]!;
    data.addSize('before', 0);
    expect(bike.geometry.stl).toEqual([stl - 30, stl]);
    expect(bike.geometry.htl).toEqual([htl - 10, htl]);
  });

  it.each([
    { what: 'the selected last size selects the new last', reach: [1, 2, 3], selected: 2, del: 2, left: [1, 2], now: 1 },
    { what: 'a size before the selected keeps the same size', reach: [1, 2, 3], selected: 2, del: 0, left: [2, 3], now: 1 },
    { what: 'a size after the selected keeps the selection', reach: [1, 2, 3], selected: 0, del: 1, left: [1, 3], now: 0 },
    { what: 'the only size is never deleted', reach: [1], selected: 0, del: 0, left: [1], now: 0 },
  ])('deleteSize: $what', ({ reach, selected, del, left, now }) => {
    const { data, bike } = withSizes(reach, selected);
    data.deleteSize(del);
    expect(bike.geometry.reach).toEqual(left);
    expect(bike.selectedSize).toBe(now);
    expect(bike.outline.sizes.length).toBe(left.length);
  });

  it.each([
    { dir: 'after', size: 0, moved: true, index: 1 },
    { dir: 'before', size: 0, moved: false, index: 0 },
    { dir: 'after', size: 2, moved: false, index: 2 },
  ] as const)('moveSize $dir from $size', ({ dir, size, moved, index }) => {
    const { data, bike } = withSizes([1, 2, 3], 2);
    expect(data.moveSize(dir, size)).toBe(index);
    expect(bike.geometry.reach).toEqual(moved ? [2, 1, 3] : [1, 2, 3]);
    if (moved) expect(bike.outline.sizes.map((s) => s.topTubeDrop)).toEqual([1, 0, 2]);
    expect(bike.selectedSize).toBe(2);
  });
});

describe('flip chips', () => {
  it('adds chips after an index and deletes them, never chip 0', () => {
    const data = offline();
    data.putBike();
    const info = () => data.selectedBike!.bike.solverInfo;
    data.addChipConfig(0);
    expect(info().chipConfigs.map((c) => c.name)).toEqual(['Default', 'Chip - 1']);
    expect(info().selectedChip).toBe(1);
    data.setChipPoint(12, 'primary', 5, 0);
    data.addChipConfig(1, undefined, 1);
    expect(info().chipConfigs.map((c) => c.name)).toEqual(['Default', 'Chip - 1', 'Chip - 1 - Copy']);
    expect(info().chipConfigs[2]!.primary[5]).toEqual([12, 0]);
    expect(info().selectedChip).toBe(2);

    const cases = [
      { del: 0, names: ['Default', 'Chip - 1', 'Chip - 1 - Copy'], selected: 2 },
      { del: 1, names: ['Default', 'Chip - 1 - Copy'], selected: 1 },
      { del: 1, names: ['Default'], selected: 0 },
    ];
    for (const c of cases) {
      data.deleteChipConfig(c.del);
      expect(info().chipConfigs.map((x) => x.name)).toEqual(c.names);
      expect(info().selectedChip).toBe(c.selected);
    }
    expect(data.selectedBike!.mutator.records.length).toBe(5);
  });

  it('keeps the selected chip when a later one is deleted', () => {
    const data = offline();
    data.putBike();
    data.addChipConfig(0);
    data.addChipConfig(1);
    data.setSolverInfo(1, 'selectedChip');
    data.deleteChipConfig(2);
    expect(data.selectedBike!.bike.solverInfo.selectedChip).toBe(1);
  });
});

describe('solver settings', () => {
  it('frees link 3 of every code but the wheel when the bike becomes a frame slider, in one record', () => {
    const data = offline();
    data.putBike();
    data.setSolverInfo(3, 'shock2AttachedTo');
    data.setSolverInfo(3, 'idlerAttachedTo');
    data.setSolverInfo(3, 'wheelAttachedTo');
    data.setSolverInfo(2, 'sliderRef');
    const info = data.selectedBike!.bike.solverInfo;
    expect([info.sliderRef, info.shock2AttachedTo, info.idlerAttachedTo, info.wheelAttachedTo]).toEqual([2, 0, 0, 3]);
    data.undo();
    expect([info.sliderRef, info.shock2AttachedTo, info.idlerAttachedTo]).toEqual([0, 3, 3]);
  });

  it.each([
    { chainring: 32, idler: 14, lengthened: false },
    { chainring: 100, idler: 14, lengthened: true },
  ])('places the lower idler for a $chainring-tooth chainring', ({ chainring, idler, lengthened }) => {
    const data = offline();
    data.putBike();
    data.setDrivetrain(chainring, 'chainringSize');
    data.setDrivetrain(idler, 'lowerIdlerSize');
    const bike = data.selectedBike!.bike;
    const bb = bike.points[0]!;
    data.setSolverInfo(1, 'usesLowerIdler');
    const [dx, dy] = [bike.points[16]![0] - bb[0], bike.points[16]![1] - bb[1]];
    if (!lengthened) expect([dx, dy]).toEqual([-85, -65]);
    else {
      expect(Math.hypot(dx, dy)).toBeCloseTo(pitchRadius(chainring) + pitchRadius(idler) + 5, 9);
      expect(dy / dx).toBeCloseTo(65 / 85, 12);
    }
    data.undo();
    expect(bike.points[16]).toEqual([0, 0]);
    expect(bike.solverInfo.usesLowerIdler).toBe(0);
  });
});

describe('chain lock', () => {
  it('refuses without a solve and locks a solved bike per size', () => {
    const data = offline();
    data.putBike();
    expect(data.chainLockRefusal()).toBe(CHAIN_LOCK_NO_SOLVE);
    expect(() => data.setChainLocked(true)).toThrow(CHAIN_LOCK_NO_SOLVE);
    expect(() => data.pickChainLinks(110)).toThrow(CHAIN_PICK_UNLOCKED);

    const solved = createBikeData({ storage: memoryStorage().storage, logger: quietLogger(), pageEvents: false });
    solved.putBike(fixtureBike('four-bar.json'));
    const report = solved.currentDrivetrainReport()!;
    expect(report.chainLinksUsed).toBeGreaterThan(0);
    expect(solved.chainLockRefusal()).toBeNull();
    solved.setChainLocked(true);
    const bike = solved.selectedBike!.bike;
    expect(bike.drivetrainInfo.chainLocked).toBe(1);
    expect(bike.geometry.chainLinks).toEqual(
      bike.geometry.reach.map((_, i) => report.chainLinksUsed! + (report.linkOffsetBySize[i] ?? 0)),
    );
    expect(solved.chainLockRefusal()).toBeNull();
    expect(solved.chainPickRefusal()).toBeNull();
    expect(() => solved.pickChainLinks(0)).toThrow('No chain of 0 links');
    solved.pickChainLinks(120);
    expect(bike.geometry.chainLinks[bike.selectedSize]).toBe(120);
    solved.setChainLocked(false);
    expect(bike.geometry.chainLinks.every((n) => n === 0)).toBe(true);
    expect(bike.drivetrainInfo.chainLocked).toBe(0);
    expect(solved.selectedBike!.mutator.records.length).toBe(3);
  });
});

describe('outline rules', () => {
  it('refuses a size without an outline entry', () => {
    const data = offline();
    data.putBike();
    expect(() => data.setOutlineShape('topTubeDrop', 5, 3)).toThrow('No outline entry for size 3');
    expect(() => data.startOutlineDrag('topTubeDrop', 3)).toThrow('No outline entry for size 3');
  });

  it('fits every size’s dropper to a model and widens the seat tube for a larger seatpost', () => {
    const data = offline();
    data.putBike();
    const bike = data.selectedBike!.bike;
    const model = 'oneup-v3';
    const posts = dropperPosts(model, bike.outline.seatpostDiameter);
    expect(posts.length).toBeGreaterThan(0);
    data.setDropperModel(model);
    const dropper = bike.outline.sizes[0]!.dropper!;
    expect(bike.outline.dropperModel).toBe(model);
    expect(dropper.postTravel).toBe(dropper.travel);
    expect(dropper.position).toBe(dropper.travel);
    data.setSeatpostDiameter(34.9);
    expect(bike.outline.tubes.seatTube.front).toBeGreaterThanOrEqual(36.9);
    data.setDropperModel(undefined);
    expect(bike.outline.dropperModel).toBeUndefined();
    expect(bike.outline.sizes[0]!.dropper!.postTravel).toBeUndefined();
    const records = data.selectedBike!.mutator.records.length;
    data.setDropperModel(undefined);
    data.setShockModel(undefined);
    data.setPivotDiameter(4, undefined);
    expect(data.selectedBike!.mutator.records.length).toBe(records);
  });
});

describe('reads of the selected bike', () => {
  it('follows the linkage class and keeps giving a bike whose derived row is not finite', () => {
    const data = offline();
    expect(data.currentAttachOptions).toEqual([]);
    expect(data.activeBike.brand).toBe('');
    data.putBike();
    data.setSolverInfo(2, 'linkageType');
    expect(data.currentAttachOptions).toEqual(['Frame', 'Link 1', 'Link 2', 'Link 3', 'Link 4', 'Link 5']);
    data.setSolverInfo(1, 'sliderRef');
    expect(data.hiddenAttachOptions).toEqual([3]);
    data.setInfo('Read', 'brand');
    expect(data.activeBike.brand).toBe('Read');
    data.setGeo(Number.NaN, 'stack', 0);
    expect(data.activeBike.geometry.stack[0]).toBeNaN();
    expect(data.activeBike.brand).toBe('Read');
  });
});
