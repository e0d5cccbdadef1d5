// The edits of an open bike: field setters, the chain, size, chip and outline
// rules that change several fields in one record, the gestures that turn a
// whole drag or nudge of points, or a drag of an outline handle, into one
// history record, and the named edit operations an assistant asks for, which
// run through those same setters.
import { toRaw } from 'vue';
import type { z } from 'zod';
import { bikeDefinitionFields, type BikeDefinition } from '../schema/bike';
import { drivetrainInfoFields } from '../schema/drivetrain';
import {
  GEOMETRY_ROWS,
  evenChainLinks,
  geometrySchema,
  type Geometry,
  type GeometryRowKey,
} from '../schema/geometry';
import { chipConfigFields, chipConfigSchema, solverInfoFields, type SolverInfo } from '../schema/solverInfo';
import { DEFAULT_DROPPER, type OutlineSettings, type OutlineSize } from '../schema/outline';
import {
  LinkId,
  POINT_COUNT,
  PointId,
  linkTopology,
  pointKey,
  type CarriedPoint,
  type LinkTopology,
  type OffsetTable,
  type PointPair,
} from '../schema/points';
import { SEATPOST_DIAMETERS } from '../catalogues/parts';
import { dropperPost, nearestDropperTravel } from '../catalogues/droppers';
import { offeredDerailleurs } from '../catalogues/derailleurs';
import { parseCassetteText } from '../catalogues/cassettes';
import { pitchRadius } from '../numeric/geometry';
import { roundTo } from '../numeric/numbers';
import { deepCopy, deepEqual, getPath } from '@/shared';
import { echoText, refused } from './agentRefusal';
import type { Path } from '../history/mutator';
import type { DrivetrainReport } from '../solver/result';
import type { OpenBike } from './types';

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
  /** The record is still one of the open bikes. */
  isOpen(record: OpenBike): boolean;
  selectedUid(): string | null;
  /** Commits the open gesture, if any. */
  closeGesture(): void;
  /** Commits the open gesture and registers `gesture` as the open one. */
  openGesture(gesture: Gesture): void;
  /** Forgets `gesture` when it is the open one. */
  releaseGesture(gesture: Gesture): void;
  setPointerDragActive(active: boolean): void;
  drivetrainReport(record: OpenBike): DrivetrainReport | null;
}

export interface Gesture {
  commit(): void;
  /** Closes without a record (the store was emptied under it). */
  drop(): void;
}

export type PointMove = readonly [number, readonly [number, number]];

export interface PointGesture {
  readonly isOpen: boolean;
  move(moves: readonly PointMove[]): void;
  nudge(points: readonly number[], delta: readonly [number, number]): void;
  lockSolver(): void;
  commit(finalMoves?: readonly PointMove[]): void;
}

export interface OutlineDrag {
  readonly key: keyof OutlineSize;
  readonly start: unknown;
  readonly isSelected: boolean;
  drag(value: unknown): void;
  commit(): void;
}

const raw = (rec: OpenBike): BikeDefinition => toRaw(rec.bike);

/** A value the bike may own: objects are copied so that the caller's later edits never reach it. */
function own<T>(value: T): T {
  return value !== null && typeof value === 'object' ? deepCopy(toRaw(value)) : value;
}

const isIndex = (i: unknown, length: number): i is number => Number.isInteger(i) && (i as number) >= 0 && (i as number) < length;

function isMove(m: PointMove): boolean {
  return (
    Array.isArray(m) &&
    isIndex(m[0], POINT_COUNT) &&
    Array.isArray(m[1]) &&
    Number.isFinite(m[1][0]) &&
    Number.isFinite(m[1][1])
  );
}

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

  // Gestures.

  function startPointGesture(kind: 'drag' | 'nudge', uid?: string): PointGesture {
    const rec = ctx.record(uid);
    if (!rec) {
      return { isOpen: false, move() {}, nudge() {}, lockSolver() {}, commit() {} };
    }
    const start: PointPair[] = raw(rec).points.map((p) => [p[0], p[1]]);
    const live = new Map<number, PointPair>();
    let open = true;
    let lastMoveLocked = false;

    const write = (moves: readonly (readonly [number, readonly number[]])[]) => {
      if (moves.length === 0) return;
      if (moves.length === 1) {
        const [p, q] = moves[0]!;
        rec.mutator._unsavedMutate(['points', p], [q[0], q[1]]);
        return;
      }
      const next = raw(rec).points.map((p) => [p[0], p[1]] as PointPair);
      for (const [p, q] of moves) next[p] = [q[0]!, q[1]!];
      rec.mutator._unsavedMutate(['points'], next);
    };

    const close = () => {
      open = false;
      ctx.releaseGesture(gesture);
      if (kind === 'drag') ctx.setPointerDragActive(false);
    };

    const handle: PointGesture = {
      get isOpen() {
        return open;
      },
      move(moves) {
        if (!open || !ctx.isOpen(rec)) return;
        const valid = moves.filter(isMove);
        lastMoveLocked = raw(rec).lockSolver === true;
        for (const [p, q] of valid) live.set(p, [q[0], q[1]]);
        write(valid);
      },
      nudge(points, [dx, dy]) {
        if (!open || !ctx.isOpen(rec) || points.length === 0 || !isIndex(points[0], POINT_COUNT)) return;
        const first = points[0]!;
        const current = raw(rec).points[first]!;
        const moved: [number, number] = [current[0] + dx, current[1] + dy];
        const sx = moved[0] - start[first]![0];
        const sy = moved[1] - start[first]![1];
        const moves: PointMove[] = [[first, moved]];
        for (const p of points.slice(1)) {
          if (isIndex(p, POINT_COUNT)) moves.push([p, [start[p]![0] + sx, start[p]![1] + sy]]);
        }
        handle.move(moves);
      },
      lockSolver() {
        if (open && ctx.isOpen(rec)) rec.bike.lockSolver = true;
      },
      commit(finalMoves = []) {
        if (!open) return;
        close();
        if (!ctx.isOpen(rec)) return;
        if (rec.bike.lockSolver !== undefined) delete rec.bike.lockSolver;
        const finals = finalMoves.filter(isMove);
        const ends = new Map(live);
        for (const [p, q] of finals) ends.set(p, [q[0], q[1]]);
        const away = [...ends].some(([p, q]) => q[0] !== start[p]![0] || q[1] !== start[p]![1]);
        if (away) {
          if (ends.size === 1) {
            const [p, q] = [...ends][0]!;
            rec.mutator.mutate(['points', p], [q[0], q[1]], [start[p]![0], start[p]![1]]);
          } else {
            const current = raw(rec).points;
            const before = current.map((q, i) => (ends.has(i) ? [start[i]![0], start[i]![1]] : [q[0], q[1]]));
            const after = current.map((q, i) => {
              const e = ends.get(i);
              return e ? [e[0], e[1]] : [q[0], q[1]];
            });
            rec.mutator.mutate(['points'], after, before);
          }
          return;
        }
        const moved = finals.some(([p, q]) => {
          const l = live.get(p);
          return !l || l[0] !== q[0] || l[1] !== q[1];
        });
        if (lastMoveLocked || moved) write([...ends]);
      },
    };

    const gesture: Gesture = {
      commit: () => handle.commit(),
      drop: () => {
        if (open) close();
      },
    };
    ctx.openGesture(gesture);
    if (kind === 'drag') ctx.setPointerDragActive(true);
    return handle;
  }

  function startOutlineDrag(key: keyof OutlineSize, size?: number, uid?: string): OutlineDrag {
    const rec = ctx.record(uid);
    if (!rec) {
      return { key, start: undefined, isSelected: false, drag() {}, commit() {} };
    }
    const at = size ?? raw(rec).selectedSize;
    const start = deepCopy(outlineEntry(rec, at)[key]);
    const path: Path = ['outline', 'sizes', at];
    let open = true;

    const handle: OutlineDrag = {
      key,
      start,
      get isSelected() {
        return (
          open && ctx.isOpen(rec) && ctx.selectedUid() === rec.display.uid && rec.bike.selectedSize === at
        );
      },
      drag(value) {
        if (!open || !ctx.isOpen(rec) || !raw(rec).outline.sizes[at]) return;
        rec.mutator._unsavedMutate([...path, key], own(value));
      },
      commit() {
        if (!open) return;
        open = false;
        ctx.releaseGesture(gesture);
        if (!ctx.isOpen(rec)) return;
        const entry = raw(rec).outline.sizes[at];
        if (!entry || deepEqual(start, entry[key])) return;
        const before = deepCopy(entry) as Record<string, unknown>;
        if (start === undefined) delete before[key];
        else before[key] = deepCopy(start);
        const after = deepCopy(entry) as Record<string, unknown>;
        if (after[key] === undefined) delete after[key];
        rec.mutator.mutate(path, after, before);
      },
    };
    const gesture: Gesture = {
      commit: () => handle.commit(),
      drop: () => {
        open = false;
        ctx.releaseGesture(gesture);
      },
    };
    ctx.openGesture(gesture);
    return handle;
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
    startOutlineDrag,
    startPointGesture,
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

// Edit operations: the changes an assistant asks for by name, each turned
// into calls of the setters above after the checks an assistant's input
// needs (indexes in range, placed points, types, bounds), so that an
// assistant's change is the same change a user makes in the editor.

export type Axis = 'x' | 'y';
export type SizeDirection = 'before' | 'after';
export type InfoField = 'brand' | 'modelYear' | 'modelName' | 'version' | 'selectedSize';

export type EditOperation =
  | { op: 'setPoint'; point: number; axis: Axis; value: number }
  | { op: 'setPoints'; points: { point: number; x: number; y: number }[] }
  | { op: 'setGeo'; field: EditableGeometryKey; size: number; value: number | string }
  | { op: 'setForkOnAllSizes'; forkLength: number; offset?: number; forkTravel?: number }
  | { op: 'addSize'; size: number; direction: SizeDirection }
  | { op: 'moveSize'; size: number; direction: SizeDirection }
  | { op: 'deleteSize'; size: number }
  | { op: 'setInfo'; field: InfoField; value: string | number }
  | { op: 'setSolverInfo'; field: SolverSectionField; value: number | boolean | string }
  | { op: 'setDrivetrain'; field: DrivetrainSectionField; value: number | number[] | string | null }
  | { op: 'setChainLocked'; locked: boolean }
  | { op: 'pickChainLinks'; links: number }
  | { op: 'addChip'; copyOf?: number }
  | { op: 'deleteChip'; chip: number }
  | { op: 'setChipParameter'; field: ChipParameterField; value: number | string }
  | { op: 'setChipPoint'; table: OffsetTable; point: number; axis: Axis; value: number };

export type EditOperationName = EditOperation['op'];

export const EDIT_OPERATION_NAMES = [
  'setPoint',
  'setPoints',
  'setGeo',
  'setForkOnAllSizes',
  'addSize',
  'moveSize',
  'deleteSize',
  'setInfo',
  'setSolverInfo',
  'setDrivetrain',
  'setChainLocked',
  'pickChainLinks',
  'addChip',
  'deleteChip',
  'setChipParameter',
  'setChipPoint',
] as const satisfies readonly EditOperationName[];

/** Operations that add, move or delete a size: the geometry of sizes before and after no longer line up. */
export const SIZE_OPERATIONS: ReadonlySet<EditOperationName> = new Set(['addSize', 'moveSize', 'deleteSize']);

/** The geometry table an assistant reads and edits, in order: key, label, and whether it is an input. */
export const GEOMETRY_TABLE = [
  { field: 'reach', label: 'Reach', input: true },
  { field: 'hta', label: 'Head Tube Angle', input: true },
  { field: 'htl', label: 'Head Tube Length', input: true },
  { field: 'forkLength', label: 'Fork Length', input: true },
  { field: 'offset', label: 'Fork Offset', input: true },
  { field: 'trail', label: 'Trail', input: false },
  { field: 'lowerHeadset', label: 'Lower Headset Stack', input: true },
  { field: 'stack', label: 'Stack', input: false },
  { field: 'htt', label: 'Horz. Top Tube', input: false },
  { field: 'fc', label: 'Front Center', input: false },
  { field: 'rc', label: 'Rear Center', input: true },
  { field: 'cs', label: 'Chainstay', input: false },
  { field: 'wheelbase', label: 'Wheelbase', input: false },
  { field: 'bbDrop', label: 'BB Drop', input: true },
  { field: 'bbHeight', label: 'BB Height', input: false },
  { field: 'bbOffset', label: 'BB Horz. Offset', input: true },
  { field: 'crankLength', label: 'Crank Length', input: true },
  { field: 'sta_eff', label: 'Seat Tube Angle Eff.', input: true },
  { field: 'sta_act', label: 'Seat Tube Angle Act.', input: true },
  { field: 'stl', label: 'Seat Tube Length', input: true },
  { field: 'nsh', label: 'Nominal Saddle Height', input: true },
  { field: 'upperHeadset', label: 'Upper Headset Stack', input: true },
  { field: 'stemLength', label: 'Stem Length', input: true },
  { field: 'stemSpacers', label: 'Stem Spacer', input: true },
  { field: 'barHeight', label: 'Bar Rise', input: true },
  { field: 'seatedFit', label: 'Seated Fit', input: false },
] as const satisfies readonly { field: GeometryRowKey; label: string; input: boolean }[];

export type GeometryTableRow = (typeof GEOMETRY_TABLE)[number];

/** Every geometry key `setGeo` names (the size name and every row but chain lengths). */
export const EDITABLE_GEOMETRY_KEYS = GEOMETRY_ROWS.filter(
  (key): key is Exclude<(typeof GEOMETRY_ROWS)[number], 'chainLinks'> => key !== 'chainLinks',
);
export type EditableGeometryKey = (typeof EDITABLE_GEOMETRY_KEYS)[number];

/** The linkage settings an assistant reads and sets (the chip list, its solution and solve settings left out). */
export const SOLVER_SECTION_FIELDS = (Object.keys(solverInfoFields) as (keyof typeof solverInfoFields)[]).filter(
  (key): key is Exclude<keyof typeof solverInfoFields, 'chipConfigs' | 'chipSolution' | 'resolution' | 'DAQ1AttachedTo'> =>
    !['chipConfigs', 'chipSolution', 'resolution', 'DAQ1AttachedTo'].includes(key),
);
export type SolverSectionField = (typeof SOLVER_SECTION_FIELDS)[number];

/** The drivetrain settings an assistant reads and sets (the lock and unused fields left out). */
export const DRIVETRAIN_SECTION_FIELDS = (Object.keys(drivetrainInfoFields) as (keyof typeof drivetrainInfoFields)[]).filter(
  (key): key is Exclude<keyof typeof drivetrainInfoFields, 'chainLocked' | 'chainLength' | 'usesLowerGuide'> =>
    !['chainLocked', 'chainLength', 'usesLowerGuide'].includes(key),
);
export type DrivetrainSectionField = (typeof DRIVETRAIN_SECTION_FIELDS)[number];

/** A chip's name and its parameters (every field but the two offset tables). */
export const CHIP_PARAMETER_FIELDS = (Object.keys(chipConfigFields) as (keyof typeof chipConfigFields)[]).filter(
  (key): key is Exclude<keyof typeof chipConfigFields, 'primary' | 'secondary'> =>
    key !== 'primary' && key !== 'secondary',
);
export type ChipParameterField = (typeof CHIP_PARAMETER_FIELDS)[number];

/** Points placed from the geometry: the bottom bracket and both axles. */
export const PLACED_POINTS: readonly number[] = [PointId.BB, PointId.REAR_WHEEL, PointId.FRONT_WHEEL];

/** The links an assistant is shown: the frame and link 1, the links of the linkage class, the brake arm in use. */
export function reportedLinks(info: Pick<SolverInfo, 'linkageType' | 'usesBrakeArm'>): number[] {
  const links: number[] = [LinkId.FRAME, LinkId.L1];
  if (info.linkageType > 0) links.push(LinkId.L2, LinkId.L3);
  if (info.linkageType === 2) links.push(LinkId.L4, LinkId.L5);
  if (info.usesBrakeArm === 1) links.push(LinkId.BRAKE1, LinkId.BRAKE2);
  return links;
}

/** The bike's link topology restricted to the reported links, each (point, table) pair once per link. */
export function reportedTopology(info: SolverInfo): LinkTopology {
  const shown = new Set(reportedLinks(info));
  return linkTopology(info)
    .filter((entry) => shown.has(entry.link))
    .map((entry) => ({
      ...entry,
      points: entry.points.filter((c, i, all) => all.findIndex((o) => o.point === c.point && o.table === c.table) === i),
    }));
}

/**
 * The (point, table) pairs a chip can offset on this bike, link by link. A
 * slider has no offsets where it slides: with `sliderRef` 1 points 6 and 7
 * are left out; with 2 point 7 is, and point 6 stays only where it is its
 * link's third entry.
 */
export function offsetPoints(info: SolverInfo): CarriedPoint[] {
  const out: CarriedPoint[] = [];
  for (const entry of reportedTopology(info)) {
    entry.points.forEach((c, i) => {
      if (info.sliderRef === 1 && (c.point === 6 || c.point === 7)) return;
      if (info.sliderRef === 2 && (c.point === 7 || (c.point === 6 && i !== 2))) return;
      if (!out.some((o) => o.point === c.point && o.table === c.table)) out.push({ point: c.point, table: c.table });
    });
  }
  return out;
}

export const SIZE_NAME_EMPTY_MESSAGE = 'A size name cannot be empty';
export const DEFAULT_CHIP_EDIT_MESSAGE = 'The default chip cannot be edited; add a chip or select another one first';
export const DEFAULT_MODEL_YEAR = '2000';

/** A value as it is quoted back in a refusal: its JSON text. */
const quoted = (value: unknown): string => JSON.stringify(value) ?? String(value);

export const placedPointMessage = (point: number) =>
  `Point ${point} is placed from the geometry and cannot be set; change the geometry instead`;

const noIndexMessage = (word: 'size' | 'chip', value: unknown, count: number) =>
  `There is no ${word} ${quoted(value)}; this bike has ${word}s 0 to ${count - 1}`;

const takesNumberMessage = (name: string, value: unknown) => `${name} takes a number, not ${quoted(value)}`;
const takesBooleanMessage = (name: string, value: unknown) => `${name} takes true or false, not ${quoted(value)}`;
const cannotBeMessage = (name: string, value: unknown) => `${name} cannot be ${quoted(value)}`;
const readFormMessage = (name: string, value: unknown) =>
  `${cannotBeMessage(name, value)}; give a value in the form read_bike shows it`;

/** An infinite number stands for the largest finite one of its sign, which the field's bounds then clamp. */
const finiteOrExtreme = (value: unknown): unknown =>
  value === Infinity ? Number.MAX_VALUE : value === -Infinity ? -Number.MAX_VALUE : value;

/** A value read as text: texts as they are, numbers written out, lists of numbers joined by blanks. */
function valueText(value: unknown): string | null {
  if (typeof value === 'string') return value;
  if (typeof value === 'number') return String(value);
  if (Array.isArray(value) && value.every((v) => typeof v === 'number')) return value.join(' ');
  return null;
}

/** One geometry row entry as the bike's reader stores it (clamped into the row's bounds). */
function geometryEntry(field: GeometryRowKey, value: number): number {
  const read = geometrySchema.safeParse({ [field]: [finiteOrExtreme(value)] });
  const stored = read.success ? (read.data as Geometry)[field][0] : undefined;
  return typeof stored === 'number' ? stored : value;
}

function checkIndex(word: 'size' | 'chip', value: unknown, count: number): number {
  if (typeof value !== 'number' || !isIndex(value, count)) throw refused(noIndexMessage(word, value, count));
  return value;
}

/** Numbers must stay numbers and true/false must stay booleans. */
function checkSameType(name: string, stored: unknown, value: unknown): void {
  if (typeof stored === 'number' && typeof value !== 'number') throw refused(takesNumberMessage(name, value));
  if (typeof stored === 'boolean' && typeof value !== 'boolean') throw refused(takesBooleanMessage(name, value));
}

/** A value read by a field's schema (numbers clamped into bounds), or the refusal `message`. */
function readField(schema: z.ZodType, value: unknown, message: string): unknown {
  const read = schema.safeParse(finiteOrExtreme(value));
  if (!read.success) throw refused(message);
  return read.data;
}

/** The value an operation reports back: texts cut as an assistant sees them, lists copied. */
function reported(value: unknown): unknown {
  if (typeof value === 'string') return echoText(value);
  return value !== null && typeof value === 'object' ? deepCopy(toRaw(value)) : value;
}

/** What an edit operation hands back once it has run: the stored value it reports, when it reports one. */
export type OperationReport = (() => unknown) | null;

export interface EditOperationDeps {
  edits: BikeEdits;
  /** Runs a solve the caller held back, so that the drivetrain report is current. */
  settleSolve(rec: OpenBike): void;
}

/**
 * The operations over the store's setters. `apply` checks an operation
 * against the bike as it stands, makes its change through the setters (one
 * history change, running the recompute steps) and answers how to read back
 * the value it stored. A refusal is an `AgentRefusal` of code "refused".
 */
export function createEditOperations({ edits, settleSolve }: EditOperationDeps) {
  const axisIndex = (axis: Axis): 0 | 1 => (axis === 'x' ? 0 : 1);

  function apply(rec: OpenBike, op: EditOperation): OperationReport {
    const uid = rec.display.uid;
    const bike = raw(rec);
    const sizes = () => raw(rec).geometry.reach.length;
    const chips = () => raw(rec).solverInfo.chipConfigs.length;
    const selectedChip = () => raw(rec).solverInfo.chipConfigs[raw(rec).solverInfo.selectedChip];

    switch (op.op) {
      case 'setPoint': {
        if (PLACED_POINTS.includes(op.point)) throw refused(placedPointMessage(op.point));
        const axis = axisIndex(op.axis);
        edits.setPoint(op.value, op.point, axis, uid);
        return () => raw(rec).points[op.point]![axis];
      }
      case 'setPoints': {
        const placed = op.points.find((p) => PLACED_POINTS.includes(p.point));
        if (placed) throw refused(placedPointMessage(placed.point));
        edits.setPoints(op.points.map((p): PointMove => [p.point, [p.x, p.y]]), uid);
        return () => op.points.flatMap((p) => [...raw(rec).points[p.point]!]);
      }
      case 'setGeo': {
        const size = checkIndex('size', op.size, sizes());
        if (op.field === 'name') {
          const name = valueText(op.value) ?? '';
          if (name === '') throw refused(SIZE_NAME_EMPTY_MESSAGE);
          edits.setGeo(name, 'name', size, uid);
          return () => reported(raw(rec).geometry.name[size]);
        }
        const row = GEOMETRY_TABLE.find((r) => r.field === op.field);
        if (!row?.input) throw refused(`${row?.label ?? op.field} cannot be set; only the size name and the rows the geometry table marks as inputs can`);
        if (typeof op.value !== 'number') throw refused(takesNumberMessage(row.label, op.value));
        edits.setGeo(geometryEntry(row.field, op.value), row.field, size, uid);
        return () => raw(rec).geometry[row.field][size];
      }
      case 'setForkOnAllSizes': {
        const forkTravel =
          op.forkTravel === undefined
            ? undefined
            : (readField(solverInfoFields.forkTravel, op.forkTravel, cannotBeMessage('forkTravel', op.forkTravel)) as number);
        edits.setForkOnAllSizes(
          {
            forkLength: geometryEntry('forkLength', op.forkLength),
            ...(op.offset === undefined ? {} : { offset: geometryEntry('offset', op.offset) }),
            ...(forkTravel === undefined ? {} : { forkTravel }),
          },
          uid,
        );
        return null;
      }
      case 'addSize':
        edits.addSize(op.direction, checkIndex('size', op.size, sizes()), uid);
        return null;
      case 'moveSize':
        edits.moveSize(op.direction, checkIndex('size', op.size, sizes()), uid);
        return null;
      case 'deleteSize':
        edits.deleteSize(checkIndex('size', op.size, sizes()), uid);
        return null;
      case 'setInfo': {
        const field = op.field;
        if (field === 'selectedSize') {
          edits.setInfo(checkIndex('size', op.value, sizes()), field, uid);
          return () => raw(rec).selectedSize;
        }
        const text = valueText(op.value);
        if (field === 'modelYear') {
          const year = text === null ? NaN : Number(text.slice(0, 4));
          const stored = Number.isInteger(year) && year >= 1900 && year <= 2500 ? String(year) : DEFAULT_MODEL_YEAR;
          edits.setInfo(stored, field, uid);
        } else {
          edits.setInfo(readField(bikeDefinitionFields[field], text, readFormMessage(field, op.value)), field, uid);
        }
        return () => reported(raw(rec)[field]);
      }
      case 'setSolverInfo': {
        const field = op.field;
        if (field === 'selectedChip') {
          edits.setSolverInfo(checkIndex('chip', op.value, chips()), field, uid);
          return () => raw(rec).solverInfo.selectedChip;
        }
        checkSameType(field, bike.solverInfo[field], op.value);
        edits.setSolverInfo(readField(solverInfoFields[field], op.value, cannotBeMessage(field, op.value)), field, uid);
        return () => reported(raw(rec).solverInfo[field]);
      }
      case 'setDrivetrain': {
        const field = op.field;
        const current = bike.drivetrainInfo;
        if (field === 'derailleur') {
          const offered = offeredDerailleurs(current.derailleur).map((p) => p.presetId);
          if (op.value !== null && !offered.includes(op.value as string)) {
            throw refused(`derailleur cannot be ${quoted(op.value)}; use one of ${offered.join(', ')}, or null for the default`);
          }
          edits.setDrivetrain(op.value, field, uid);
        } else if (field === 'cassetteSize') {
          const text = valueText(op.value);
          const cogs = text === null ? null : parseCassetteText(text);
          if (cogs === null) throw refused(readFormMessage(field, op.value));
          edits.setDrivetrain(readField(drivetrainInfoFields.cassetteSize, cogs, cannotBeMessage(field, op.value)), field, uid);
        } else {
          checkSameType(field, current[field], op.value);
          edits.setDrivetrain(readField(drivetrainInfoFields[field], op.value, cannotBeMessage(field, op.value)), field, uid);
        }
        return () => reported(raw(rec).drivetrainInfo[field]);
      }
      case 'setChainLocked': {
        const isLocked = bike.drivetrainInfo.chainLocked === 1;
        if (op.locked !== isLocked) {
          // Locking reads the drivetrain report of the bike as it stands now.
          if (op.locked) settleSolve(rec);
          const refusal = op.locked ? edits.chainLockRefusal(uid) : null;
          if (refusal) throw refused(refusal);
          edits.setChainLocked(op.locked, uid);
        }
        return () => raw(rec).drivetrainInfo.chainLocked === 1;
      }
      case 'pickChainLinks': {
        const refusal = edits.chainPickRefusal(uid);
        if (refusal) throw refused(refusal);
        edits.pickChainLinks(op.links, uid);
        return () => raw(rec).geometry.chainLinks[raw(rec).selectedSize];
      }
      case 'addChip': {
        const source = op.copyOf === undefined ? undefined : checkIndex('chip', op.copyOf, chips());
        edits.addChipConfig(bike.solverInfo.selectedChip, uid, source);
        return () => raw(rec).solverInfo.selectedChip;
      }
      case 'deleteChip':
        edits.deleteChipConfig(checkIndex('chip', op.chip, chips()), uid);
        return null;
      case 'setChipParameter': {
        if (bike.solverInfo.selectedChip === 0) throw refused(DEFAULT_CHIP_EDIT_MESSAGE);
        const field = op.field;
        if (field === 'name') {
          edits.setChipParameter(readField(chipConfigFields.name, valueText(op.value), readFormMessage(field, op.value)), field, uid);
        } else {
          checkSameType(field, selectedChip()?.[field], op.value);
          edits.setChipParameter(readField(chipConfigFields[field], op.value, readFormMessage(field, op.value)), field, uid);
        }
        return () => reported(selectedChip()?.[field]);
      }
      case 'setChipPoint': {
        if (bike.solverInfo.selectedChip === 0) throw refused(DEFAULT_CHIP_EDIT_MESSAGE);
        if (!offsetPoints(bike.solverInfo).some((c) => c.point === op.point && c.table === op.table)) {
          throw refused(
            `The ${op.table} table has no point ${op.point} for this bike's chips; set a point the chip tables show for this bike instead`,
          );
        }
        const axis = axisIndex(op.axis);
        edits.setChipPoint(roundTo(op.value, 2), op.table, op.point, axis, uid);
        return () => selectedChip()?.[op.table][op.point]?.[axis];
      }
    }
  }

  return { apply };
}

export type EditOperations = ReturnType<typeof createEditOperations>;
