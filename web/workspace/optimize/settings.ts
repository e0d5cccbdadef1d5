// The optimisation set-up: target curves over the wheel travel, the boxes the
// kinematic points may move in, and the accuracy. Plain functions over the
// settings object; the store (store.ts) keeps it in browser storage.
import { z } from 'zod';
import { cumulativeTrapezoid, resampleSpline, roundTo } from '@/bike/numeric';
import { readEntry } from '@/workspace/charts/menu';

export const OPTIMIZE_SETTINGS_KEY = 'tarvo:optimizeSettings';
export const TARGET_KEYS = ['leverage', 'antisquat', 'antirise', 'pedal_kickback'] as const;
export type TargetKey = (typeof TARGET_KEYS)[number];
export const BOUND_KEYS = ['p2', 'p3', 'p4', 'p5', 'p6', 'p7', 'p8', 'p9', 'p10', 'p11', 'p12', 'p13', 'p16'] as const;
export type BoundKey = (typeof BOUND_KEYS)[number];
export type ShockPin = 'none' | 'start' | 'end';

export const TARGET_UNITS: Record<TargetKey, string> = { leverage: '', antisquat: '%', antirise: '%', pedal_kickback: 'deg' };
export const NO_TARGET_MESSAGE = 'Please select at least one target curve.';
/** Gap a dragged target point keeps from its neighbours, mm of wheel travel. */
export const POINT_GAP = 5;
export const GRID_STEP = 0.5;

const finite = z.number().refine(Number.isFinite);
const targetSchema = z.object({
  name: z.string(),
  used: z.boolean(),
  points: z.array(z.tuple([finite, finite])).min(2).max(64),
  percent: finite.min(0).max(1),
  weight: finite.min(0),
});
const boundSchema = z.object({
  name: z.string(),
  active: z.boolean(),
  limits: z
    .tuple([finite, finite, finite, finite])
    .refine(([a, b, c, d]) => a <= 0 && b >= 0 && c <= 0 && d >= 0 && Math.max(-a, b, -c, d) <= 200),
  idx: z.number().int(),
});
export type Target = z.infer<typeof targetSchema>;
export type Bound = z.infer<typeof boundSchema>;

export interface OptimizeSettings {
  travelTarget: number;
  solverAccuracy: number;
  targets: Record<TargetKey, Target>;
  bounds: Record<BoundKey, Bound>;
  x_axis: 'd_wheel_vert';
  shockPin: ShockPin;
}

const BOUND_NAMES: Record<BoundKey, string> = {
  p2: 'Shock 1', p3: 'Shock 2', p4: 'Frame - L1', p5: 'L1 - L2', p6: 'L2 - L3', p7: 'L3 - Frame', p8: 'L4 Start',
  p9: 'L4 - L5', p10: 'L5 Start', p11: 'Idler', p12: 'Brake Arm 1', p13: 'Brake Arm 2', p16: 'Lower Idler',
};

/** The name the bounds table gives a point, by its number ("Point 14" for one without a bound). */
export function boundName(idx: number): string {
  return BOUND_NAMES[`p${idx}` as BoundKey] ?? `Point ${idx}`;
}

const target = (name: string, points: [number, number][]): Target => ({ name, used: false, points, percent: 1, weight: 1 });

export function defaultSettings(): OptimizeSettings {
  const bounds = {} as Record<BoundKey, Bound>;
  for (const key of BOUND_KEYS) {
    bounds[key] = { name: BOUND_NAMES[key], active: key === 'p2' || key === 'p3', limits: [-1, 1, -1, 1], idx: Number(key.slice(1)) };
  }
  return {
    travelTarget: 180,
    solverAccuracy: 0,
    targets: {
      leverage: target('Leverage', [[0, 3], [70, 2.7], [180, 2.4]]),
      antisquat: target('Antisquat', [[0, 120], [70, 110], [180, 100]]),
      antirise: target('Antirise', [[0, 100], [70, 90], [180, 80]]),
      pedal_kickback: target('Pedal Kickback', [[0, 0], [40, 9], [100, 20], [180, 27]]),
    },
    bounds,
    x_axis: 'd_wheel_vert',
    shockPin: 'none',
  };
}

/** Every target's travels scaled so its last point sits at `travel` (a target ending at 0 stays). */
function scaleTargets(s: OptimizeSettings, travel: number): void {
  for (const key of TARGET_KEYS) {
    const t = s.targets[key];
    const last = t.points[t.points.length - 1]![0];
    if (last === 0 || last === travel) continue;
    const f = travel / last;
    t.points = t.points.map(([x, y]) => [x * f, y]);
  }
}

/** The stored text read over the defaults: whatever does not pass its rule is left at its default. */
export function readSettings(text: string | null): OptimizeSettings {
  const s = defaultSettings();
  let stored: unknown = null;
  try {
    stored = text === null ? null : JSON.parse(text);
  } catch {
    return s;
  }
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return s;
  const o = stored as Record<string, unknown>;
  if (typeof o.travelTarget === 'number' && Number.isFinite(o.travelTarget)) s.travelTarget = o.travelTarget;
  if (typeof o.solverAccuracy === 'number' && Number.isFinite(o.solverAccuracy)) s.solverAccuracy = o.solverAccuracy;
  if (o.shockPin === 'none' || o.shockPin === 'start' || o.shockPin === 'end') s.shockPin = o.shockPin;
  const targets = (o.targets ?? {}) as Record<string, unknown>;
  for (const key of TARGET_KEYS) {
    const r = targetSchema.safeParse(targets[key]);
    if (r.success) s.targets[key] = r.data;
  }
  const bounds = (o.bounds ?? {}) as Record<string, unknown>;
  for (const key of BOUND_KEYS) {
    const r = boundSchema.safeParse(bounds[key]);
    if (r.success && r.data.idx === Number(key.slice(1))) s.bounds[key] = r.data;
  }
  scaleTargets(s, s.travelTarget);
  return s;
}

/** "Travel Target (mm):" entry: 50..400, unparsable 150; the targets follow it. */
export function setTravelTarget(s: OptimizeSettings, entry: number | string): void {
  s.travelTarget = readEntry('travel', entry);
  scaleTargets(s, s.travelTarget);
}

/** Leverage is the base of every study: other targets need it, and without it none is used. */
export function setTargetUsed(s: OptimizeSettings, key: TargetKey, used: boolean): void {
  s.targets[key].used = used;
  if (key === 'leverage' && !used) for (const k of TARGET_KEYS) s.targets[k].used = false;
  if (used) s.targets.leverage.used = true;
  calculateWeightPercents(s);
}

/** percent = weight / sum of the used weights; used weights adding up to 0 share equally. */
export function calculateWeightPercents(s: OptimizeSettings): void {
  const used = TARGET_KEYS.filter((k) => s.targets[k].used);
  const sum = used.reduce((a, k) => a + s.targets[k].weight, 0);
  for (const k of TARGET_KEYS) {
    const t = s.targets[k];
    t.percent = !t.used ? 0 : sum > 0 ? t.weight / sum : 1 / used.length;
  }
}

export function setWeight(s: OptimizeSettings, key: TargetKey, weight: number): void {
  if (!Number.isFinite(weight)) return;
  s.targets[key].weight = Math.max(0, weight);
  calculateWeightPercents(s);
}

export const percentText = (percent: number): string => `${(percent * 100).toFixed(1)}%`;

/** The value of a target's first or last point. */
export function targetEnd(s: OptimizeSettings, key: TargetKey, end: 'start' | 'end'): number {
  const pts = s.targets[key].points;
  return pts[end === 'start' ? 0 : pts.length - 1]![1];
}

/**
 * Sets a target's first or last value, clamped to the target's range (an
 * entry that is not a number takes the target's fallback, e.g. 2.9 for leverage).
 */
export function setTargetEnd(s: OptimizeSettings, key: TargetKey, end: 'start' | 'end', entry: number | string): void {
  const pts = s.targets[key].points;
  const last = pts.length - 1;
  const at = end === 'start' ? 0 : last;
  const value = readEntry(key, entry);
  const delta = value - pts[at]![1];
  const x0 = pts[0]![0];
  const span = pts[last]![0] - x0;
  // The points between follow the end in proportion to their travel from the
  // other end, so the curve keeps its shape (a straight target stays straight).
  s.targets[key].points = pts.map(([x, y], i) => {
    if (i === at) return [x, value];
    if (i === 0 || i === last || !(span > 0)) return [x, y];
    const share = end === 'start' ? (pts[last]![0] - x) / span : (x - x0) / span;
    return [x, roundTo(y + delta * share, 3)];
  });
}

/** "Starting Leverage:" / "Ending Leverage:": 0..10, unparsable 2.9. */
export function setLeverageEnd(s: OptimizeSettings, end: 'start' | 'end', entry: number | string): void {
  setTargetEnd(s, 'leverage', end, entry);
}

/** The accuracy: a whole number 0..100 (unparsable 0). */
export function setAccuracy(s: OptimizeSettings, entry: number | string): void {
  const v = typeof entry === 'number' ? entry : entry.trim() === '' ? Number.NaN : Number(entry);
  s.solverAccuracy = Number.isFinite(v) ? Math.round(Math.min(100, Math.max(0, v))) : 0;
}

/** One limit typed in the bounds table: lower limits are stored as −|v|, upper as |v|. */
export function setBoundLimit(s: OptimizeSettings, key: BoundKey, which: 0 | 1 | 2 | 3, entry: number): void {
  if (!Number.isFinite(entry) || Math.abs(entry) > 200) return;
  const limits = [...s.bounds[key].limits] as Bound['limits'];
  limits[which] = which % 2 === 0 ? -Math.abs(entry) : Math.abs(entry);
  s.bounds[key].limits = limits;
}

/** "Set All": every unpinned bound to ±|l| when that passes the rule; answers whether it did. */
export function setAllLimits(s: OptimizeSettings, entry: number | string, pinned: BoundKey | null): boolean {
  // An empty field sets nothing: the entry applies when the field is left,
  // clears it, and the click on "Set All" that left it then finds it empty.
  const value = typeof entry === 'number' ? entry : entry.trim() === '' ? Number.NaN : Number(entry);
  if (!Number.isFinite(value)) return false;
  const l = Math.abs(value);
  const limits: Bound['limits'] = [-l, l, -l, l];
  if (!boundSchema.shape.limits.safeParse(limits).success) return false;
  for (const key of BOUND_KEYS) if (key !== pinned) s.bounds[key].limits = [...limits];
  return true;
}

/** The bound rows a linkage shows: shock 1 always, then the points the linkage uses. */
export function boundRows(info: {
  linkageType: number;
  usesIdler?: number;
  usesLowerIdler?: number;
  usesBrakeArm?: number;
}): BoundKey[] {
  const rows: BoundKey[] = ['p2'];
  const upTo = info.linkageType === 0 ? 4 : info.linkageType === 1 ? 7 : 10;
  for (let i = 3; i <= upTo; i++) rows.push(`p${i}` as BoundKey);
  if (info.usesIdler) rows.push('p11');
  if (info.usesBrakeArm) rows.push('p12', 'p13');
  if (info.usesLowerIdler) rows.push('p16');
  return rows;
}

/** The shock end held in place, or null (only while the shock length is fixed). */
export function pinnedBound(fixed: boolean, pin: ShockPin): BoundKey | null {
  if (!fixed || pin === 'none') return null;
  return pin === 'start' ? 'p2' : 'p3';
}

/**
 * Degrees of the circle of radius `r` about the pinned end that lie inside the
 * free end's box (limits about its base point `base`).
 */
export function sweptAngle(pinned: readonly number[], base: readonly number[], r: number, limits: Bound['limits']): number {
  const [cx, cy] = [pinned[0]!, pinned[1]!];
  const box = { x0: base[0]! + limits[0], x1: base[0]! + limits[1], y0: base[1]! + limits[2], y1: base[1]! + limits[3] };
  const inside = (a: number) => {
    const x = cx + r * Math.cos(a);
    const y = cy + r * Math.sin(a);
    const e = 1e-9;
    return x >= box.x0 - e && x <= box.x1 + e && y >= box.y0 - e && y <= box.y1 + e;
  };
  const crossings: number[] = [];
  const add = (a: number) => crossings.push(((a % (2 * Math.PI)) + 2 * Math.PI) % (2 * Math.PI));
  for (const x of [box.x0, box.x1]) {
    const c = (x - cx) / r;
    if (Math.abs(c) <= 1 + 1e-9) {
      const a = Math.acos(Math.max(-1, Math.min(1, c)));
      for (const t of [a, -a]) if (Math.abs(cy + r * Math.sin(t) - Math.min(Math.max(cy + r * Math.sin(t), box.y0), box.y1)) <= 1e-9) add(t);
    }
  }
  for (const y of [box.y0, box.y1]) {
    const sn = (y - cy) / r;
    if (Math.abs(sn) <= 1 + 1e-9) {
      const a = Math.asin(Math.max(-1, Math.min(1, sn)));
      for (const t of [a, Math.PI - a]) if (Math.abs(cx + r * Math.cos(t) - Math.min(Math.max(cx + r * Math.cos(t), box.x0), box.x1)) <= 1e-9) add(t);
    }
  }
  crossings.sort((a, b) => a - b);
  if (crossings.length === 0) return inside(0) ? 360 : 0;
  let total = 0;
  for (let i = 0; i < crossings.length; i++) {
    const a = crossings[i]!;
    const b = i + 1 < crossings.length ? crossings[i + 1]! : crossings[0]! + 2 * Math.PI;
    if (b - a > 1e-12 && inside((a + b) / 2)) total += b - a;
  }
  return (total * 180) / Math.PI;
}

/** The curves the used targets (and always leverage) make on the 0.5 mm wheel-travel grid. */
export interface TargetResult {
  curves: Record<string, number[]>;
  rangeMax: { d_shock: number; d_wheel_vert: number; d_wheel_path: number };
  targetIdxs: Record<string, number[]>;
}

export function targetResult(s: OptimizeSettings): TargetResult | null {
  const keys = TARGET_KEYS.filter((k) => k === 'leverage' || s.targets[k].used);
  const curves: Record<string, number[]> = {};
  const targetIdxs: Record<string, number[]> = {};
  let grid: number[] = [];
  for (const key of keys) {
    const pts = s.targets[key].points;
    const r = resampleSpline(pts.map((p) => p[0]), pts.map((p) => p[1]), GRID_STEP);
    if (key === 'leverage') grid = r.x;
    curves[key] = r.y;
    targetIdxs[key] = pts.map(([x]) => Math.max(0, Math.min(r.x.length - 1, Math.round((x - (r.x[0] ?? 0)) / GRID_STEP))));
  }
  const lev = curves.leverage ?? [];
  if (lev.length < 2 || lev.some((v) => !Number.isFinite(v) || v <= 0)) return null;
  curves.leverage_h = lev;
  curves.d_wheel_vert = grid;
  curves.d_wheel_path = grid;
  const l0 = lev[0]!;
  curves.progression_s = lev.map((l) => (100 * (l0 - l)) / l);
  curves.progression = curves.progression_s;
  curves.d_shock = cumulativeTrapezoid(grid, lev.map((l) => 1 / l));
  curves.d_shockRaw = curves.d_shock;
  const last = (a: number[]) => a[a.length - 1] ?? 0;
  return {
    curves,
    rangeMax: { d_shock: last(curves.d_shock), d_wheel_vert: last(grid), d_wheel_path: last(grid) },
    targetIdxs,
  };
}

/** Where a dragged point may go: the last keeps its travel, the others keep 5 mm from their neighbours. */
export function dragPoint(points: [number, number][], i: number, x: number, y: number): [number, number][] {
  const out = points.map((p) => [...p] as [number, number]);
  const n = out.length;
  let nx = x;
  if (i === n - 1) nx = out[i]![0];
  else {
    const hi = out[i + 1]![0] - POINT_GAP;
    const lo = i === 0 ? -Infinity : out[i - 1]![0] + POINT_GAP;
    nx = Math.min(hi, Math.max(lo, nx));
    if (i === 0) nx = Math.max(0, nx);
  }
  out[i] = [roundTo(nx, 3), roundTo(y, 3)];
  return out;
}

/** A double click on point i: the first and last stay; a middle one goes. */
export function removePoint(points: [number, number][], i: number): [number, number][] {
  if (i <= 0 || i >= points.length - 1) return points;
  return points.filter((_, j) => j !== i);
}

/** A point inserted before the first of larger travel. */
export function insertPoint(points: [number, number][], x: number, y: number): [number, number][] {
  const p: [number, number] = [roundTo(x, 3), roundTo(y, 3)];
  const at = points.findIndex(([px]) => px > p[0]);
  if (at <= 0) return points;
  return [...points.slice(0, at), p, ...points.slice(at)];
}

export interface StudyBody {
  bike: unknown;
  bounds: Record<BoundKey, Bound>;
  solverAccuracy: number;
  x_axis: 'd_wheel_vert';
  fixShockLength: number;
  shockPin: ShockPin;
  basis: 'ground' | 'static';
  targets: Record<TargetKey, Target>;
}

/** The body of a study, or the warning why none is sent. */
export function studyBody(
  s: OptimizeSettings,
  bike: { solverInfo: { shockLengthFixed?: number } } & Record<string, unknown>,
  staticMode: boolean,
): StudyBody | { warning: string } {
  if (!TARGET_KEYS.some((k) => s.targets[k].used)) return { warning: NO_TARGET_MESSAGE };
  const copy = JSON.parse(JSON.stringify(s)) as OptimizeSettings; // the settings may be a reactive proxy
  calculateWeightPercents(copy);
  const fixed = bike.solverInfo.shockLengthFixed === 1;
  const pinned = pinnedBound(fixed, s.shockPin);
  if (pinned) copy.bounds[pinned].limits = [0, 0, 0, 0];
  return {
    bike,
    bounds: copy.bounds,
    solverAccuracy: copy.solverAccuracy,
    x_axis: 'd_wheel_vert',
    fixShockLength: fixed ? 1 : 0,
    shockPin: copy.shockPin,
    basis: staticMode ? 'static' : 'ground',
    targets: copy.targets,
  };
}
