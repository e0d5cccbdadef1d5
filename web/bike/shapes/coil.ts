// The spring coil round a traced shock, drawn half turn by half turn as the
// wire's outline so the back halves can go under the body and the front
// halves over it.
import type { OutlineRing, OutlineSegment, ShockOutline, ShockSpring } from '@/bike/catalogues';
import { BoundedMemo, memoPerRecord } from './memo';
import { ringsPath } from './pathData';
import type { Vec } from './types';
import { along, cross, distance, dot, sub } from './vector';

/** How the coil's turns are laid out along the shock. */
export interface CoilProfile {
  /** Turns of the spring, in half-turn steps, at least 3. */
  turns: number;
  /** Turns drawn: the wire's path runs for u from 0 to this. */
  drawn: number;
  /** Where the coil's centre line starts, from the body eye. */
  start: number;
  /** Axial length of the coil's centre line. */
  span: number;
  /** Pitch of the middle turns, and the pitch the end turns start from. */
  pitch: number;
  endPitch: number;
  /** The middle turns are closer than the wire is thick: the coil binds. */
  isBound: boolean;
}

/** Turns of a spring of free length eyeToEye − both seats, rounded to half turns, at least 3. */
export function coilTurns(spring: ShockSpring, eyeToEye: number): number {
  const free = eyeToEye - spring.bodySeat - spring.shaftSeat;
  return Math.max(3, Math.round(((free - spring.wire) / spring.targetPitch + 1) * 2) / 2);
}

/**
 * The coil between the seats of a shock whose eyes are eyeDistance apart.
 * Spaced evenly at s = span / (turns − 1) when that leaves twice the wire
 * between turns, the wire crossing each side `turns` times. Otherwise the
 * ends are closed: each end turn ramps from endPitch to pitch and advances
 * by one wire thickness, so span = 2·wire + (turns − 2)·pitch; a span too
 * short for that stacks the middle turns (pitch 0) and ramps the ends over
 * the whole span. Either way the coil ends on the shaft seat.
 */
export function coilProfile(spring: ShockSpring, eyeToEye: number, eyeDistance: number): CoilProfile {
  const { wire } = spring;
  const turns = coilTurns(spring, eyeToEye);
  const start = spring.bodySeat + wire / 2;
  const span = Math.max(0, Math.round(eyeDistance * 100) / 100 - spring.shaftSeat - wire / 2 - start);
  const even = span / (turns - 1);
  if (even >= 2 * wire) {
    return { turns, drawn: turns - 1, start, span, pitch: even, endPitch: even, isBound: even < wire };
  }
  let pitch = (span - 2 * wire) / (turns - 2);
  let endPitch = 2 * wire - pitch;
  if (pitch < 0) {
    pitch = 0;
    endPitch = span;
  }
  return { turns, drawn: turns, start, span, pitch, endPitch, isBound: pitch < wire };
}

/** Axial position of the centre line after u turns, from the coil's start. */
export function coilAxial(profile: CoilProfile, u: number): number {
  const { pitch: p, endPitch: p0, drawn } = profile;
  const ramp = (v: number) => p0 * v + ((p - p0) * v * v) / 2;
  const total = p0 + p * (drawn - 1);
  if (u <= 1) return ramp(u);
  if (u >= drawn - 1) return total - ramp(drawn - u);
  return (p0 + p) / 2 + p * (u - 1);
}

const SAMPLES = 160;
/**
 * An outline point is dropped when it comes this share of the wire radius
 * to the centre line: the sampled centre line cuts inside its own bends by
 * a little, so points on the inside of any bend would otherwise all fail.
 */
const NEAR_SHARE = 0.98;
const MAX_PIECE_TURN_RAD = (15 * Math.PI) / 180;
const MAX_PIECE_LENGTH_MM = 8;

/** Unit tangents of a sampled curve by central differences, carried over where samples coincide. */
function tangents(points: readonly Vec[]): Vec[] {
  const out: Vec[] = [];
  let last: Vec = [1, 0];
  for (let i = 0; i < points.length; i++) {
    const d = sub(points[Math.min(i + 1, points.length - 1)]!, points[Math.max(i - 1, 0)]!);
    const n = Math.hypot(d[0], d[1]);
    if (n > 1e-12) last = [d[0] / n, d[1] / n];
    out.push(last);
  }
  return out;
}

/** Distance from p to the polyline, only looking at segments within `reach`. */
function nearerThan(p: Vec, line: readonly Vec[], reach: number): boolean {
  for (let i = 0; i + 1 < line.length; i++) {
    const a = line[i]!;
    const b = line[i + 1]!;
    if (Math.min(a[0], b[0]) - p[0] > reach || p[0] - Math.max(a[0], b[0]) > reach) continue;
    if (Math.min(a[1], b[1]) - p[1] > reach || p[1] - Math.max(a[1], b[1]) > reach) continue;
    const ab = sub(b, a);
    const len2 = dot(ab, ab);
    const t = len2 === 0 ? 0 : Math.min(1, Math.max(0, dot(sub(p, a), ab) / len2));
    if (distance(p, along(a, ab, t)) < reach) return true;
  }
  return false;
}

/** The longest run of consecutive indices that pass. */
function longestRun(count: number, keep: (i: number) => boolean): [number, number] | null {
  let best: [number, number] | null = null;
  let from = -1;
  for (let i = 0; i <= count; i++) {
    if (i < count && keep(i)) {
      if (from < 0) from = i;
    } else if (from >= 0) {
      if (!best || i - 1 - from > best[1] - best[0]) best = [from, i - 1];
      from = -1;
    }
  }
  return best;
}

/**
 * Cubics through a sampled side: a new piece starts once the direction has
 * turned 15° or the piece is 8 mm long; control points lie a third of the
 * chord along the end tangents.
 */
function cubics(points: readonly Vec[], dirs: readonly Vec[]): OutlineSegment[] {
  const out: OutlineSegment[] = [];
  let from = 0;
  let length = 0;
  for (let i = 1; i < points.length; i++) {
    length += distance(points[i - 1]!, points[i]!);
    const turned = Math.abs(Math.atan2(cross(dirs[from]!, dirs[i]!), dot(dirs[from]!, dirs[i]!)));
    if (i < points.length - 1 && turned < MAX_PIECE_TURN_RAD && length < MAX_PIECE_LENGTH_MM) continue;
    const a = points[from]!;
    const b = points[i]!;
    const third = distance(a, b) / 3;
    out.push([along(a, dirs[from]!, third), along(b, dirs[i]!, -third), b]);
    from = i;
    length = 0;
  }
  return out;
}

/** One half turn's wire outline as a closed ring, or null when nothing of it survives. */
function halfTurn(profile: CoilProfile, spring: ShockSpring, index: number): OutlineRing | null {
  const r = (spring.od - spring.wire) / 2;
  const half = spring.wire / 2;
  const centre: Vec[] = [];
  for (let i = 0; i < SAMPLES; i++) {
    const u = index / 2 + (0.5 * i) / (SAMPLES - 1);
    centre.push([profile.start + coilAxial(profile, u), -r * Math.cos(2 * Math.PI * u)]);
  }
  const dirs = tangents(centre);
  const side = (sign: number) => {
    const pts = centre.map((c, i) => along(c, [-dirs[i]![1], dirs[i]![0]], sign * half));
    const run = longestRun(SAMPLES, (i) => !nearerThan(pts[i]!, centre, half * NEAR_SHARE));
    return run ? { pts: pts.slice(run[0], run[1] + 1), dirs: dirs.slice(run[0], run[1] + 1) } : null;
  };
  const left = side(1);
  const right = side(-1);
  if (!left || !right || left.pts.length < 2 || right.pts.length < 2) return null;
  const backPts = [...right.pts].reverse();
  const backDirs = [...right.dirs].reverse().map((d): Vec => [-d[0], -d[1]]);
  return {
    start: left.pts[0]!,
    segments: [
      ...cubics(left.pts, left.dirs),
      { to: backPts[0]!, center: centre[SAMPLES - 1]!, sweep: 0 },
      ...cubics(backPts, backDirs),
      { to: left.pts[0]!, center: centre[0]!, sweep: 0 },
    ],
  };
}

export interface CoilShape {
  /** The back halves (odd), drawn under the shock body. */
  back: string;
  /** The front halves (even), drawn over it. */
  front: string;
  turns: number;
  isBound: boolean;
}

/** The coil of a profile as path data, in the body eye's frame along the shock. */
export function coilPaths(spring: ShockSpring, profile: CoilProfile): CoilShape {
  const front: OutlineRing[] = [];
  const back: OutlineRing[] = [];
  const halves = Math.round(profile.drawn * 2);
  for (let h = 0; h < halves; h++) {
    const ring = halfTurn(profile, spring, h);
    if (ring) (h % 2 === 0 ? front : back).push(ring);
  }
  return { back: ringsPath(back), front: ringsPath(front), turns: profile.turns, isBound: profile.isBound };
}

const coilTables = memoPerRecord<ShockOutline, CoilShape>();

/** The memo table of an outline's coils, keyed "eyeToEye|eye distance". */
export function coilMemo(outline: ShockOutline): BoundedMemo<CoilShape> {
  return coilTables(outline);
}

function usableSpring(s: ShockSpring): boolean {
  return [s.od, s.wire, s.targetPitch, s.bodySeat, s.shaftSeat].every(Number.isFinite) && s.wire > 0 && s.targetPitch > 0 && s.od > s.wire;
}

/**
 * The spring of a traced outline for a shock of eye-to-eye E whose eyes are
 * eyeDistance apart; null without a spring or for non-finite sizes.
 * Memoised per outline; the answer is shared.
 */
export function springCoil(outline: ShockOutline, eyeToEye: number, eyeDistance: number): CoilShape | null {
  const spring = outline.spring;
  if (!spring || !usableSpring(spring) || !Number.isFinite(eyeToEye) || !Number.isFinite(eyeDistance)) return null;
  const rounded = Math.round(eyeDistance * 100) / 100;
  return coilMemo(outline).get(`${eyeToEye}|${rounded}`, () => coilPaths(spring, coilProfile(spring, eyeToEye, rounded)));
}
