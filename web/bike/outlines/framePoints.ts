// The frame's geometry points of the selected size (head tube, fork, seat
// tube, saddle, stem, bar and grip) and the wireframe lines drawn through
// them when no outline stands for a part.
import type { BikeDefinition } from '@/bike/schema';
import { along, type Vec } from '../shapes';
import { drawnChip } from './pivots';

/** The geometry rows the frame points are made from, chip deltas applied. */
export interface FrameGeometry {
  reach: number;
  stack: number;
  /** Degrees. */
  hta: number;
  htl: number;
  lowerHeadset: number;
  forkLength: number;
  offset: number;
  bbOffset: number;
  /** Degrees. */
  sta_eff: number;
  /** Degrees. */
  sta_act: number;
  nsh: number;
  stl: number;
  upperHeadset: number;
  stemLength: number;
  stemSpacers: number;
  stemStack: number;
  barHeight: number;
}

const CHIP_DELTAS = ['stemLength', 'stemSpacers', 'barHeight', 'lowerHeadset', 'hta', 'reach', 'forkLength', 'offset'] as const;

/**
 * The selected size's rows with the drawn chip's deltas added (chip 0 while
 * the chip solution has failed). A size without a row reads NaN.
 */
export function frameGeometry(bike: Pick<BikeDefinition, 'geometry' | 'solverInfo' | 'selectedSize'>): FrameGeometry {
  const size = bike.selectedSize;
  const row = (key: keyof FrameGeometry): number => {
    const value = (bike.geometry as unknown as Record<string, number[] | undefined>)[key]?.[size];
    return typeof value === 'number' ? value : Number.NaN;
  };
  const g: FrameGeometry = {
    reach: row('reach'),
    stack: row('stack'),
    hta: row('hta'),
    htl: row('htl'),
    lowerHeadset: row('lowerHeadset'),
    forkLength: row('forkLength'),
    offset: row('offset'),
    bbOffset: row('bbOffset'),
    sta_eff: row('sta_eff'),
    sta_act: row('sta_act'),
    nsh: row('nsh'),
    stl: row('stl'),
    upperHeadset: row('upperHeadset'),
    stemLength: row('stemLength'),
    stemSpacers: row('stemSpacers'),
    stemStack: row('stemStack'),
    barHeight: row('barHeight'),
  };
  const chip = drawnChip(bike.solverInfo);
  for (const key of CHIP_DELTAS) g[key] += chip[key];
  return g;
}

export type FramePointKey =
  | 'htTop'
  | 'htBottom'
  | 'lcsBottom'
  | 'forkBottom'
  | 'frontWheel'
  | 'saddle'
  | 'stTop'
  | 'stMid'
  | 'stemMid'
  | 'barCenter'
  | 'handPos';

export type FramePoints = Record<FramePointKey, Vec>;

export const FRAME_POINT_LABELS: Readonly<Record<FramePointKey, string>> = {
  htTop: 'Head Tube Top',
  htBottom: 'Head Tube Bottom',
  lcsBottom: 'Lower Headset Bottom',
  forkBottom: 'Axle-to-Crown (on Steering Axis)',
  frontWheel: 'Front Axle',
  saddle: 'Saddle (Nominal Height)',
  stTop: 'Seat Tube Top',
  stMid: 'Seat Tube Kink',
  stemMid: 'Stem Centre',
  barCenter: 'Bar Centre',
  handPos: 'Grip Centre',
};

const DEG = Math.PI / 180;
const SEAT_KINK_FROM_BOTTOM_MM = 70;
const SEAT_KINK_MIN_MM = 1;
const SEAT_KINK_MAX_MM = 250;

/**
 * The frame points with the bottom bracket at the origin. Down the head tube
 * runs (cos hta, −sin hta); the fork's offset runs square to it, (sin hta,
 * cos hta); the seat tube falls from the saddle along (cos sta, −sin sta).
 */
export function framePoints(g: FrameGeometry): FramePoints {
  const down: Vec = [Math.cos(g.hta * DEG), -Math.sin(g.hta * DEG)];
  const seatDown: Vec = [Math.cos(g.sta_act * DEG), -Math.sin(g.sta_act * DEG)];
  const htTop: Vec = [g.reach + g.bbOffset, g.stack];
  const htBottom = along(htTop, down, g.htl);
  const lcsBottom = along(htBottom, down, g.lowerHeadset);
  const forkBottom = along(lcsBottom, down, g.forkLength);
  const frontWheel = along(forkBottom, [Math.sin(g.hta * DEG), Math.cos(g.hta * DEG)], g.offset);
  const saddle: Vec = [g.bbOffset - Math.cos(g.sta_eff * DEG) * g.nsh, Math.sin(g.sta_eff * DEG) * g.nsh];
  const stTop = along(saddle, seatDown, g.nsh - g.stl);
  const kink = Math.min(SEAT_KINK_MAX_MM, Math.max(SEAT_KINK_MIN_MM, g.stl - SEAT_KINK_FROM_BOTTOM_MM));
  const stMid = along(stTop, seatDown, kink);
  const stemMid = along(htTop, down, -(g.stemSpacers + g.upperHeadset + g.stemStack));
  const barCenter = along(stemMid, [Math.cos((90 - g.hta) * DEG), Math.sin((90 - g.hta) * DEG)], g.stemLength);
  const handPos: Vec = [barCenter[0], barCenter[1] + g.barHeight];
  return { htTop, htBottom, lcsBottom, forkBottom, frontWheel, saddle, stTop, stMid, stemMid, barCenter, handPos };
}

/** A frame point as the canvas shows it. */
export interface FramePointView {
  key: FramePointKey;
  label: string;
  point: Vec;
  /** Fades with distance from the pointer. */
  fades: boolean;
}

const NEVER_FADE: readonly FramePointKey[] = ['stTop', 'handPos', 'saddle'];

/** Every frame point but the seat-tube kink, with its label and whether it fades. */
export function visibleFramePoints(points: FramePoints): FramePointView[] {
  return (Object.keys(FRAME_POINT_LABELS) as FramePointKey[])
    .filter((key) => key !== 'stMid')
    .map((key) => ({ key, label: FRAME_POINT_LABELS[key], point: points[key], fades: !NEVER_FADE.includes(key) }));
}

export type WireLineName = 'cockpit' | 'frame' | 'lowerHeadset' | 'fork' | 'saddle';

/** A wireframe line through frame points; the saddle line is dotted. */
export interface WireLine {
  name: WireLineName;
  points: Vec[];
  dotted: boolean;
}

/**
 * The wireframe drawing of the frame: the polyline handPos, barCenter,
 * stemMid, htTop, stTop, stMid, BB, htBottom, htTop, lcsBottom, forkBottom,
 * frontWheel, cut where one part's line ends and the next begins, and the
 * dotted line BB, saddle, stTop. Outline mode draws the lines of the parts
 * that have no outline.
 */
export function wireLines(p: FramePoints, bb: Vec): WireLine[] {
  return [
    { name: 'cockpit', points: [p.handPos, p.barCenter, p.stemMid, p.htTop], dotted: false },
    { name: 'frame', points: [p.htTop, p.stTop, p.stMid, bb, p.htBottom, p.htTop], dotted: false },
    { name: 'lowerHeadset', points: [p.htBottom, p.lcsBottom], dotted: false },
    { name: 'fork', points: [p.lcsBottom, p.forkBottom, p.frontWheel], dotted: false },
    { name: 'saddle', points: [bb, p.saddle, p.stTop], dotted: true },
  ];
}

/** The whole wireframe polyline in its drawing order. */
export function wirePolyline(p: FramePoints, bb: Vec): Vec[] {
  return [p.handPos, p.barCenter, p.stemMid, p.htTop, p.stTop, p.stMid, bb, p.htBottom, p.htTop, p.lcsBottom, p.forkBottom, p.frontWheel];
}
