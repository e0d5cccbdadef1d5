// What the outlines read of a bike's linkage: the chip in force, the
// attachments as the solver runs them, which points sit on the frame, and the
// pivot record of every point.
import {
  LinkageType,
  PointId,
  maxLinkOf,
  type BikeDefinition,
  type ChipConfig,
  type SolverInfo,
  type TopologySettings,
} from '@/bike/schema';
import type { FrameFallback } from '@/bike/solver';
import {
  BB_DIAMETER,
  BB_SURROUND,
  BRAKE_ARM_PIVOT_DIAMETER,
  FRAME_PIVOT_DIAMETER,
  PIVOT_DIAMETER,
  RAIL_MOUNT_DIAMETER,
  SENSOR_PIVOT_DIAMETER,
  isFiniteVec,
  unit,
  type Pivot,
  type Vec,
} from '../shapes';

/** The attachment keys of the solver settings, by the name the solver reports a frame fallback under. */
const FALLBACK_KEYS: Record<FrameFallback, keyof TopologySettings> = {
  shock1: 'shock1AttachedTo',
  shock2: 'shock2AttachedTo',
  idler: 'idlerAttachedTo',
  brake: 'brakeAttachedTo',
  daq1: 'DAQ1AttachedTo',
  daq2: 'DAQ2AttachedTo',
  lowerIdler: 'lowerIdlerAttachedTo',
  link4: 'link4AttachedTo',
  link5: 'link5AttachedTo',
};

/** Attachment codes the solver may run as the frame (all but the bottom bracket's and the wheel's). */
const FRAME_RUN_KEYS = [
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

/**
 * The solver settings as the solver runs them: every attachment it reported
 * as a frame fallback, and every code outside the linkage class or naming
 * link 3 of a slider, turned to the frame.
 */
export function runSettings(info: SolverInfo, fallbacks: readonly FrameFallback[] = []): TopologySettings {
  const out: TopologySettings = {
    linkageType: info.linkageType,
    bbAttachedTo: info.bbAttachedTo,
    wheelAttachedTo: info.wheelAttachedTo,
    shock1AttachedTo: info.shock1AttachedTo,
    shock2AttachedTo: info.shock2AttachedTo,
    link4AttachedTo: info.link4AttachedTo,
    link5AttachedTo: info.link5AttachedTo,
    brakeAttachedTo: info.brakeAttachedTo,
    idlerAttachedTo: info.idlerAttachedTo,
    lowerIdlerAttachedTo: info.lowerIdlerAttachedTo,
    DAQ1AttachedTo: info.DAQ1AttachedTo,
    DAQ2AttachedTo: info.DAQ2AttachedTo,
    usesIdler: info.usesIdler,
    usesLowerIdler: info.usesLowerIdler,
    usesBrakeArm: info.usesBrakeArm,
    usesDAQ: info.usesDAQ,
  };
  const maxLink = maxLinkOf(info.linkageType);
  const slider = info.linkageType !== LinkageType.SINGLE && info.sliderRef !== 0;
  for (const key of FRAME_RUN_KEYS) {
    const code = out[key];
    if (code > maxLink || (slider && code === 3)) out[key] = 0;
  }
  for (const name of fallbacks) out[FALLBACK_KEYS[name]] = 0;
  return out;
}

/**
 * The chip the drawing uses: the selected chip, or chip 0 while the chip
 * solution has failed.
 */
export function drawnChip(info: SolverInfo): ChipConfig {
  const index = info.chipSolution.error ? 0 : info.selectedChip;
  return info.chipConfigs[index] ?? info.chipConfigs[0]!;
}

/** Points attached to a link by an attachment code, with the code's key, in point order. */
export function attachedPoints(s: TopologySettings): { point: number; code: number }[] {
  const out: { point: number; code: number }[] = [
    { point: PointId.BB, code: s.bbAttachedTo },
    { point: PointId.REAR_WHEEL, code: s.wheelAttachedTo },
    { point: PointId.SHOCK_START, code: s.shock1AttachedTo },
    { point: PointId.SHOCK_END, code: s.shock2AttachedTo },
  ];
  if (s.linkageType === LinkageType.SIX_BAR) {
    out.push({ point: PointId.L4_START, code: s.link4AttachedTo }, { point: PointId.L5_END, code: s.link5AttachedTo });
  }
  if (s.usesIdler === 1) out.push({ point: PointId.IDLER, code: s.idlerAttachedTo });
  if (s.usesBrakeArm === 1) out.push({ point: PointId.BRAKE_END, code: s.brakeAttachedTo });
  if (s.usesDAQ === 1) {
    out.push({ point: PointId.DAQ1, code: s.DAQ1AttachedTo }, { point: PointId.DAQ2, code: s.DAQ2AttachedTo });
  }
  if (s.usesLowerIdler === 1) out.push({ point: PointId.LOWER_IDLER, code: s.lowerIdlerAttachedTo });
  return out.sort((a, b) => a.point - b.point);
}

/** Point 4, point 7 of a four-bar or six-bar, and every point attached to the frame, in point order. */
export function frameMountedPoints(s: TopologySettings): number[] {
  const out = new Set<number>([PointId.FR_L1]);
  if (s.linkageType !== LinkageType.SINGLE) out.add(PointId.L3_FR);
  for (const { point, code } of attachedPoints(s)) if (code === 0) out.add(point);
  return [...out].sort((a, b) => a - b);
}

/** The point the rail of a slider is mounted at: point 6 for `sliderRef` 1, point 7 for 2. */
export function railMountPoint(info: Pick<SolverInfo, 'linkageType' | 'sliderRef'>): number | null {
  if (info.linkageType === LinkageType.SINGLE) return null;
  if (info.sliderRef === 1) return PointId.L2_L3;
  if (info.sliderRef === 2) return PointId.L3_FR;
  return null;
}

const LARGE_FRAME_PIVOTS: readonly number[] = [PointId.FR_L1, PointId.L3_FR, PointId.L4_START, PointId.L5_END, PointId.BRAKE_END];

/**
 * A point's pivot diameter: the bike's own entry, else 35 for the bottom
 * bracket, 14 for the sensor ends, 15 for the brake points, and on the frame
 * 20 for a slider's rail mount, 24 for points 4, 7, 8, 10 and 13 and 20 for
 * the rest; 20 for every other point.
 */
export function pivotDiameterOf(
  point: number,
  bike: Pick<BikeDefinition, 'outline'>,
  settings: TopologySettings,
  railMount: number | null,
): number {
  const own = bike.outline.pivotDiameters[String(point)];
  if (own !== undefined && Number.isFinite(own)) return own;
  if (point === PointId.BB) return BB_DIAMETER;
  if (point === PointId.DAQ1 || point === PointId.DAQ2) return SENSOR_PIVOT_DIAMETER;
  if (point === PointId.BRAKE_PIVOT || point === PointId.BRAKE_END) return BRAKE_ARM_PIVOT_DIAMETER;
  if (frameMountedPoints(settings).includes(point)) {
    if (point === railMount) return RAIL_MOUNT_DIAMETER;
    return LARGE_FRAME_PIVOTS.includes(point) ? FRAME_PIVOT_DIAMETER : PIVOT_DIAMETER;
  }
  return PIVOT_DIAMETER;
}

/** What every pivot record of one bike is made from. */
export interface PivotContext {
  bike: Pick<BikeDefinition, 'outline'>;
  settings: TopologySettings;
  railMount: number | null;
  /** Static positions of the 20 points. */
  points: readonly Vec[];
}

/**
 * The pivot record of a point at its static position: its diameter, the
 * bottom bracket's wider surround, the sensor flag, and for the shock ends
 * the unit direction to the other end.
 */
export function pivotRecord(point: number, ctx: PivotContext): Pivot {
  const at = ctx.points[point] ?? [Number.NaN, Number.NaN];
  const pivot: Pivot = { point: [at[0], at[1]], diameter: pivotDiameterOf(point, ctx.bike, ctx.settings, ctx.railMount) };
  if (point === PointId.BB) pivot.surround = BB_SURROUND;
  if (point === PointId.DAQ1 || point === PointId.DAQ2) pivot.sensor = true;
  if (point === PointId.SHOCK_START || point === PointId.SHOCK_END) {
    const other = ctx.points[point === PointId.SHOCK_START ? PointId.SHOCK_END : PointId.SHOCK_START];
    if (isFiniteVec(at) && isFiniteVec(other)) {
      const toward = unit(at, other);
      if (toward[0] !== 0 || toward[1] !== 0) pivot.toward = toward;
    }
  }
  return pivot;
}
