// The edits of an open bike: field setters, and the chain, size, chip and
// outline rules that change several fields in one record. The gestures are
// in gestures.ts, the named operations an assistant asks for (which run
// through these setters) in editOperations.ts.
import { evenChainLinks } from '../schema/geometry';
import { chipConfigSchema } from '../schema/solverInfo';
import { DEFAULT_DROPPER, type OutlineSettings, type OutlineSize } from '../schema/outline';
import { POINT_COUNT, pointKey, type PointPair } from '../schema/points';
import { SEATPOST_DIAMETERS } from '../catalogues/parts';
import { dropperPost, nearestDropperTravel } from '../catalogues/droppers';
import { pitchRadius } from '../numeric/geometry';
import { deepCopy, deepEqual, getPath } from '@/shared';
import type { Path } from '../history/mutator';
import type { DrivetrainReport } from '../solver/result';
import { isMove, type PointMove } from './gestures';
import { isIndex, ownedCopy, rawBike, type OpenBike } from './types';

export const MAX_SIZES = 10;

export const CHAIN_LOCK_NO_SOLVE = 'Chain lengths are available once the bike solves';
export const CHAIN_LOCK_NO_FIT = 'No chain length fits this bike';
export const CHAIN_LOCK_NO_CHAIN = 'Locking a bike with no chain in use';
export const CHAIN_PICK_UNLOCKED = 'Chain lengths are picked only on a locked bike';

/** Attachment codes that a frame slider cannot give to link 3 (the wheel may stay on it). */
const SLIDER_CODES = [
  'bbAttachedTo',
  'shock1AttachedTo',
  'shock2AttachedTo',
  'link4AttachedTo',
  'link5AttachedTo',
  'brakeAttachedTo',
  'idlerAttachedTo',
  'lowerIdlerAttachedTo',
  'DAQ1AttachedTo',
  'DAQ2AttachedTo',
] as const;

/** Where a lower idler first goes, relative to the BB, before it is lengthened to clear the sprockets. */
export const LOWER_IDLER_OFFSET: PointPair = [-85, -65];

/** What the store lends the edits. */
export interface EditContext {
  /** The open bike of `uid` (the selected bike when absent), or nothing. */
  record(uid?: string): OpenBike | undefined;
  /** Commits the open gesture, if any. */
  closeGesture(): void;
  drivetrainReport(record: OpenBike): DrivetrainReport | null;
}

const raw = rawBike;
const own = ownedCopy;

export function createEdits(ctx: EditContext) {
  /** One record setting `path`, unless the stored value already equals `value`. */
  const change = (rec: OpenBike, path: Path, value: unknown): void => {
    if (deepEqual(getPath(raw(rec), path), value)) return;
    rec.mutator.mutate(path, own(value));
  };

  const sizeCountOf = (rec: OpenBike) => raw(rec).geometry.reach.length;

  const outlineEntry = (rec: OpenBike, size: number): OutlineSize => {
    const entry = raw(rec).outline.sizes[size];
    if (!entry) throw new Error(`No outline entry for size ${size}`);
    return entry;
  };

  /** One record replacing the whole outline when the new one differs. */
  const replaceOutline = (rec: OpenBike, next: OutlineSettings): void => {
    if (!deepEqual(raw(rec).outline, next)) rec.mutator.mutate(['outline'], next);
  };

  // Field setters.

  function setInfo(value: unknown, key: string, uid?: string): void {
    const rec = ctx.record(uid);
    if (!rec) return;
    if (key === 'outline') ctx.closeGesture();
    change(rec, [key], value);
  }

  function setFullField(value: unknown, key: string, uid?: string): void {
    ctx.closeGesture();
    const rec = ctx.record(uid);
    if (!rec) return;
    const next = own(value);
    if (key === 'solverInfo' && next !== null && typeof next === 'object') {
      const info = next as Record<string, unknown>;
      if (info.sliderRef === 2) {
        for (const code of Object.keys(info)) {
          if (code.endsWith('AttachedTo') && code !== 'wheelAttachedTo' && info[code] === 3) info[code] = 0;
        }
      }
    }
    change(rec, [key], next);
  }

  function setDrivetrain(value: unknown, key: string, uid?: string): void {
    const rec = ctx.record(uid);
    if (rec) change(rec, ['drivetrainInfo', key], value);
  }

  function setSolverInfo(value: unknown, key: string, uid?: string): void {
    const rec = ctx.record(uid);
    if (!rec) return;
    const bike = raw(rec);
    const info = bike.solverInfo as unknown as Record<string, unknown>;
    if (key === 'sliderRef' && value === 2) {
      rec.mutator.mutateMany([
        { path: ['solverInfo', 'sliderRef'], value },
        ...SLIDER_CODES.filter((code) => info[code] === 3).map((code) => ({ path: ['solverInfo', code], value: 0 })),
      ]);
      return;
    }
    const p16 = bike.points[16];
    if (key === 'usesLowerIdler' && value === 1 && p16?.[0] === 0 && p16[1] === 0) {
      const [ox, oy] = LOWER_IDLER_OFFSET;
      const length = Math.hypot(ox, oy);
      const needed =
        pitchRadius(bike.drivetrainInfo.chainringSize) + pitchRadius(bike.drivetrainInfo.lowerIdlerSize) + 5;
      const scale = length < needed ? needed / length : 1;
      const bb = bike.points[0]!;
      rec.mutator.mutateMany([
        { path: ['solverInfo', 'usesLowerIdler'], value },
        { path: ['points', 16], value: [bb[0] + ox * scale, bb[1] + oy * scale] },
      ]);
      return;
    }
    change(rec, ['solverInfo', key], value);
  }

  function setPoint(value: number, point: number, axis: 0 | 1, uid?: string): void {
    ctx.closeGesture();
    const rec = ctx.record(uid);
    if (!rec || !isIndex(point, POINT_COUNT) || (axis !== 0 && axis !== 1)) return;
    change(rec, ['points', point, axis], value);
  }

  /** Both coordinates of several points as one record; entries naming no point or holding no finite pair are skipped. */
  function setPoints(moves: readonly PointMove[], uid?: string): void {
    ctx.closeGesture();
    const rec = ctx.record(uid);
    if (!rec) return;
    const next = raw(rec).points.map((p) => [p[0], p[1]] as PointPair);
    for (const [p, q] of moves.filter(isMove)) next[p] = [q[0], q[1]];
    change(rec, ['points'], next);
  }

  function setGeo(value: unknown, key: string, size?: number, uid?: string): void {
    const rec = ctx.record(uid);
    if (!rec) return;
    const bike = raw(rec);
    const row = (bike.geometry as unknown as Record<string, unknown[]>)[key];
    const at = size ?? bike.selectedSize;
    if (!Array.isArray(row) || !isIndex(at, row.length)) return;
    change(rec, ['geometry', key, at], value);
  }

  function setForkOnAllSizes(
    { forkLength, offset, forkTravel }: { forkLength: number; offset?: number; forkTravel?: number },
    uid?: string,
  ): void {
    ctx.closeGesture();
    const rec = ctx.record(uid);
    if (!rec) return;
    const g = raw(rec).geometry;
    const n = g.reach.length;
    const held =
      g.forkLength.every((v) => v === forkLength) && (offset === undefined || g.offset.every((v) => v === offset));
    const entries: { path: Path; value: unknown }[] = [];
    if (!held) {
      entries.push({ path: ['geometry', 'forkLength'], value: new Array<number>(n).fill(forkLength) });
      if (offset !== undefined) entries.push({ path: ['geometry', 'offset'], value: new Array<number>(n).fill(offset) });
    }
    if (forkTravel !== undefined) entries.push({ path: ['solverInfo', 'forkTravel'], value: forkTravel });
    rec.mutator.mutateMany(entries);
  }

  // Chain rules.

  function chainLockRefusal(uid?: string): string | null {
    const rec = ctx.record(uid);
    if (!rec || raw(rec).drivetrainInfo.chainLocked === 1) return null;
    const report = ctx.drivetrainReport(rec);
    if (!report) return CHAIN_LOCK_NO_SOLVE;
    if (report.chainLinksUsed === null) return CHAIN_LOCK_NO_FIT;
    return null;
  }

  function setChainLocked(locked: boolean, uid?: string): void {
    const rec = ctx.record(uid);
    if (!rec) return;
    const bike = raw(rec);
    const flag = locked ? 1 : 0;
    if (bike.drivetrainInfo.chainLocked === flag) return;
    const refusal = chainLockRefusal(uid);
    if (refusal) throw new Error(refusal);
    const n = bike.geometry.reach.length;
    let links: number[];
    if (locked) {
      const report = ctx.drivetrainReport(rec);
      const used = report?.chainLinksUsed;
      if (used === null || used === undefined) throw new Error(CHAIN_LOCK_NO_CHAIN);
      links = Array.from({ length: n }, (_, i) => evenChainLinks(used + (report!.linkOffsetBySize[i] ?? 0)));
    } else {
      links = new Array<number>(n).fill(0);
    }
    rec.mutator.mutateMany([
      { path: ['drivetrainInfo', 'chainLocked'], value: flag },
      { path: ['geometry', 'chainLinks'], value: links },
    ]);
  }

  function chainPickRefusal(uid?: string): string | null {
    const rec = ctx.record(uid);
    if (!rec) return null;
    return raw(rec).drivetrainInfo.chainLocked === 1 ? null : CHAIN_PICK_UNLOCKED;
  }

  function pickChainLinks(links: number, uid?: string): void {
    const rec = ctx.record(uid);
    if (!rec) return;
    const refusal = chainPickRefusal(uid);
    if (refusal) throw new Error(refusal);
    if (!(links > 0)) throw new Error(`No chain of ${links} links`);
    change(rec, ['geometry', 'chainLinks', raw(rec).selectedSize], evenChainLinks(links));
  }

  // Flip chips.

  function addChipConfig(after: number, uid?: string, source?: number): void {
    const rec = ctx.record(uid);
    if (!rec) return;
    const info = raw(rec).solverInfo;
    if (!isIndex(after, info.chipConfigs.length)) return;
    const at = after + 1;
    const from = source === undefined ? undefined : info.chipConfigs[source];
    const chip = from
      ? chipConfigSchema.parse({ ...deepCopy(from), name: `${from.name} - Copy` })
      : chipConfigSchema.parse({ name: `Chip - ${at}` });
    const chipConfigs = deepCopy(info.chipConfigs);
    chipConfigs.splice(at, 0, chip);
    rec.mutator.mutate(['solverInfo'], { ...deepCopy(info), chipConfigs, selectedChip: at });
  }

  function deleteChipConfig(index: number, uid?: string): void {
    const rec = ctx.record(uid);
    if (!rec) return;
    const info = raw(rec).solverInfo;
    if (index === 0 || !isIndex(index, info.chipConfigs.length)) return;
    const chipConfigs = deepCopy(info.chipConfigs).filter((_, i) => i !== index);
    const selectedChip = index <= info.selectedChip ? info.selectedChip - 1 : info.selectedChip;
    rec.mutator.mutate(['solverInfo'], { ...deepCopy(info), chipConfigs, selectedChip });
  }

  function setChipParameter(value: unknown, field: string, uid?: string): void {
    const rec = ctx.record(uid);
    if (!rec) return;
    const info = raw(rec).solverInfo;
    if (!isIndex(info.selectedChip, info.chipConfigs.length)) return;
    change(rec, ['solverInfo', 'chipConfigs', info.selectedChip, field], value);
  }

  function setChipPoint(value: number, table: 'primary' | 'secondary', point: number, axis: 0 | 1, uid?: string): void {
    const rec = ctx.record(uid);
    if (!rec || (table !== 'primary' && table !== 'secondary') || !isIndex(point, POINT_COUNT)) return;
    if (axis !== 0 && axis !== 1) return;
    const info = raw(rec).solverInfo;
    if (!isIndex(info.selectedChip, info.chipConfigs.length)) return;
    change(rec, ['solverInfo', 'chipConfigs', info.selectedChip, table, point, axis], value);
  }

  // Size rules.

  const SIZE_STEPS: Record<string, number> = { reach: 20, stl: 30, htl: 10 };

  function addSize(direction: 'after' | 'before', size?: number, uid?: string): void {
    ctx.closeGesture();
    const rec = ctx.record(uid);
    if (!rec) return;
    const bike = raw(rec);
    const n = sizeCountOf(rec);
    const from = size ?? bike.selectedSize;
    if (n >= MAX_SIZES || !isIndex(from, n)) return;
    const at = direction === 'after' ? from + 1 : from;
    const sign = direction === 'after' ? 1 : -1;
    const geometry = deepCopy(bike.geometry) as unknown as Record<string, unknown[]>;
    for (const [key, row] of Object.entries(geometry)) {
      let entry: unknown = deepCopy(row[from]);
      if (key === 'name') entry = `Size ${at}`;
      else if (key in SIZE_STEPS && typeof entry === 'number') entry = entry + sign * SIZE_STEPS[key]!;
      row.splice(at, 0, entry);
    }
    const sizes = deepCopy(bike.outline.sizes);
    sizes.splice(at, 0, deepCopy(bike.outline.sizes[from] ?? {}));
    rec.mutator.mutateMany([
      { path: ['geometry'], value: geometry },
      { path: ['outline', 'sizes'], value: sizes },
      { path: ['selectedSize'], value: at },
    ]);
  }

  function moveSize(direction: 'after' | 'before', size?: number, uid?: string): number | undefined {
    ctx.closeGesture();
    const rec = ctx.record(uid);
    if (!rec) return undefined;
    const bike = raw(rec);
    const n = sizeCountOf(rec);
    const from = size ?? bike.selectedSize;
    const target = direction === 'after' ? from + 1 : from - 1;
    const clamped = Math.min(Math.max(target, 0), n - 1);
    if (!isIndex(from, n) || !isIndex(target, n)) return clamped;
    const swap = (list: unknown[]) => {
      const a = list[from];
      list[from] = list[target];
      list[target] = a;
    };
    const geometry = deepCopy(bike.geometry) as unknown as Record<string, unknown[]>;
    for (const row of Object.values(geometry)) swap(row);
    const sizes = deepCopy(bike.outline.sizes);
    swap(sizes);
    rec.mutator.mutateMany([
      { path: ['geometry'], value: geometry },
      { path: ['outline', 'sizes'], value: sizes },
    ]);
    return target;
  }

  function deleteSize(size: number, uid?: string): void {
    ctx.closeGesture();
    const rec = ctx.record(uid);
    if (!rec) return;
    const bike = raw(rec);
    const n = sizeCountOf(rec);
    if (n <= 1 || !isIndex(size, n)) return;
    const geometry = deepCopy(bike.geometry) as unknown as Record<string, unknown[]>;
    for (const row of Object.values(geometry)) row.splice(size, 1);
    const sizes = deepCopy(bike.outline.sizes).filter((_, i) => i !== size);
    const selected = size < bike.selectedSize ? bike.selectedSize - 1 : Math.min(bike.selectedSize, n - 2);
    rec.mutator.mutateMany([
      { path: ['geometry'], value: geometry },
      { path: ['outline', 'sizes'], value: sizes },
      { path: ['selectedSize'], value: selected },
    ]);
  }

  // Outline rules.

  function setOutlineShape(key: keyof OutlineSize, value: unknown, size?: number, uid?: string): void {
    ctx.closeGesture();
    const rec = ctx.record(uid);
    if (!rec) return;
    const at = size ?? raw(rec).selectedSize;
    const entry = outlineEntry(rec, at);
    const next = deepCopy(entry) as Record<string, unknown>;
    if (value === undefined) delete next[key];
    else next[key] = own(value);
    if (!deepEqual(entry, next)) rec.mutator.mutate(['outline', 'sizes', at], next);
  }

  function setSeatpostDiameter(d: number, uid?: string): void {
    ctx.closeGesture();
    const rec = ctx.record(uid);
    if (!rec || !SEATPOST_DIAMETERS.includes(d)) return;
    const next = deepCopy(raw(rec).outline);
    next.seatpostDiameter = d;
    const clearance = Math.round((d + 2) * 10) / 10;
    const seat = next.tubes.seatTube;
    next.tubes.seatTube = { front: Math.max(seat.front, clearance), rear: Math.max(seat.rear, clearance) };
    const model = next.dropperModel;
    if (model !== undefined) {
      for (const entry of next.sizes) {
        const dropper = entry.dropper;
        if (dropper?.postTravel === undefined) continue;
        const post = dropperPost({ model, base: dropper.postTravel, travel: dropper.postTravel, diameter: d });
        if (post) dropper.insertion = post.insertion;
        else delete dropper.postTravel;
      }
    }
    replaceOutline(rec, next);
  }

  function setRotorSize(value: number, uid?: string): void {
    const rec = ctx.record(uid);
    if (rec) change(rec, ['outline', 'rotorSize'], value);
  }

  function setDropperModel(model?: string, uid?: string): void {
    ctx.closeGesture();
    const rec = ctx.record(uid);
    if (!rec) return;
    const next = deepCopy(raw(rec).outline);
    const diameter = next.seatpostDiameter;
    for (const entry of next.sizes) {
      const current = entry.dropper;
      const travel = model === undefined ? null : nearestDropperTravel({ model, diameter, travel: (current ?? DEFAULT_DROPPER).travel });
      const post =
        model === undefined || travel === null ? null : dropperPost({ model, base: travel, travel, diameter });
      if (post) {
        entry.dropper = {
          ...(current ?? DEFAULT_DROPPER),
          insertion: post.insertion,
          travel: post.travel,
          postTravel: post.postTravel,
          position: post.travel,
        };
      } else if (current) {
        delete current.postTravel;
      }
    }
    if (model === undefined) delete next.dropperModel;
    else next.dropperModel = model;
    replaceOutline(rec, next);
  }

  function setShockModel(model?: string, uid?: string): void {
    ctx.closeGesture();
    const rec = ctx.record(uid);
    if (!rec) return;
    const next = deepCopy(raw(rec).outline);
    if (model === undefined) delete next.shockModel;
    else next.shockModel = model;
    replaceOutline(rec, next);
  }

  function setPivotDiameter(point: number, diameter?: number, uid?: string): void {
    const rec = ctx.record(uid);
    if (!rec) return;
    const key = pointKey(point);
    const current = raw(rec).outline.pivotDiameters;
    const next = { ...current };
    if (diameter === undefined) delete next[key];
    else next[key] = diameter;
    if (!deepEqual(current, next)) rec.mutator.mutate(['outline', 'pivotDiameters'], next);
  }

  function setTubeDiameters(
    tube: keyof OutlineSettings['tubes'],
    value: { front: number; rear: number },
    uid?: string,
  ): void {
    const rec = ctx.record(uid);
    if (rec && tube in raw(rec).outline.tubes) change(rec, ['outline', 'tubes', tube], { ...value });
  }

  function undo(uid?: string): boolean {
    ctx.closeGesture();
    return ctx.record(uid)?.mutator.undo() ?? false;
  }

  function redo(uid?: string): boolean {
    ctx.closeGesture();
    return ctx.record(uid)?.mutator.redo() ?? false;
  }

  return {
    setInfo,
    setFullField,
    setDrivetrain,
    setSolverInfo,
    setPoint,
    setPoints,
    setGeo,
    setForkOnAllSizes,
    chainLockRefusal,
    setChainLocked,
    chainPickRefusal,
    pickChainLinks,
    addChipConfig,
    deleteChipConfig,
    setChipParameter,
    setChipPoint,
    addSize,
    moveSize,
    deleteSize,
    setOutlineShape,
    setSeatpostDiameter,
    setRotorSize,
    setDropperModel,
    setShockModel,
    setPivotDiameter,
    setTubeDiameters,
    undo,
    redo,
  };
}

export type BikeEdits = ReturnType<typeof createEdits>;
