// The suspension fork: crown (and upper crown of a dual-crown fork),
// stanchions and lowers, drawn for the stanchion size its travel calls for.
import {
  CORNER_RADIUS,
  STACK_CORNER_RADIUS,
  STANCHION_RESERVE,
  along,
  band,
  difference,
  disc,
  distance,
  dot,
  fillet,
  hullOfCircles,
  isFiniteVec,
  normalise,
  shapePath,
  sub,
  union,
  unit,
  type Shape,
  type Vec,
} from '../shapes';
import type { CrownFace } from './cockpit';
import type { FramePoints } from './framePoints';

/** Stanchion diameter by fork travel (from, mm): the last class whose travel is reached applies. */
const STANCHION_CLASSES: readonly { from: number; diameter: number; dualCrown: boolean }[] = [
  { from: 0, diameter: 32, dualCrown: false },
  { from: 120, diameter: 34, dualCrown: false },
  { from: 140, diameter: 36, dualCrown: false },
  { from: 160, diameter: 38, dualCrown: false },
  { from: 200, diameter: 38, dualCrown: true },
];

/** The shapes are drawn for 38 mm stanchions and scaled across by diameter / 38. */
const TRACED_STANCHION_MM = 38;
const CROWN_HEIGHT_MM = 40;
const UPPER_CROWN_HEIGHT_MM = 10;
const DROPOUT_RADIUS_MM = 18;
const SEAL_MIN_MM = 36;
const SEAL_STEP_MM = 25;
const LEG_STEP_MM = 15;
const LEG_DISC_RADIUS_MM = 21;
const LEG_DISC_STATIONS_MM = [25, -5];
const MIN_FORK_MM = 0.001;

export interface ForkConfig {
  stanchionDiameter: number;
  dualCrown: boolean;
}

/** The stanchions and crown kind of a fork of this travel (travel below 0 counts as 0). */
export function forkConfig(travel: number): ForkConfig {
  const t = Math.max(0, Number.isFinite(travel) ? travel : 0);
  let chosen = STANCHION_CLASSES[0]!;
  for (const c of STANCHION_CLASSES) if (t >= c.from) chosen = c;
  return { stanchionDiameter: chosen.diameter, dualCrown: chosen.dualCrown };
}

export interface ForkOutline {
  crown: Shape;
  upperCrown?: Shape;
  upperCrownFace?: CrownFace;
  /** The lowers at full extension. */
  lower: Shape;
  config: ForkConfig;
  /** Unit direction up the steering axis. */
  up: Vec;
  /** Where the stanchions leave the (lower) crown. */
  stanchionTop: Vec;
  sealAtFullExtension: Vec;
  /** The travel the lowers can show. */
  travel: number;
  crownPathData: string;
  upperCrownPathData?: string;
  lowerPathData: string;
}

/**
 * The fork about forkBottom, in (along, across): along up the steering axis,
 * across towards the axle side; nothing when the axle-to-crown length is
 * under 0.001 mm or a point it needs is not finite, and no dual-crown fork
 * without a head tube top.
 */
export function forkOutline(points: Pick<FramePoints, 'forkBottom' | 'lcsBottom' | 'htTop' | 'frontWheel'>, forkTravel: number): ForkOutline | null {
  const { forkBottom, lcsBottom, frontWheel } = points;
  if (![forkBottom, lcsBottom, frontWheel].every((v) => isFiniteVec(v))) return null;
  const a = distance(forkBottom, lcsBottom);
  if (!(a >= MIN_FORK_MM)) return null;
  const config = forkConfig(forkTravel);
  const travel = Math.max(0, Number.isFinite(forkTravel) ? forkTravel : 0);
  const k = config.stanchionDiameter / TRACED_STANCHION_MM;
  const up = unit(forkBottom, lcsBottom);
  const across: Vec = [up[1], -up[0]];
  const at = (al: number, ac: number): Vec => along(along(forkBottom, up, al), across, ac);
  const mirrored = (side: [number, number][]): Vec[] => [
    ...side.map(([al, ac]) => at(al, ac)),
    ...[...side].reverse().map(([al, ac]) => at(al, -ac)),
  ];

  const crown = normalise([
    fillet(
      mirrored([
        [a, 27 * k],
        [a - 12, 26 * k],
        [a - CROWN_HEIGHT_MM, 24 * k],
      ]),
      CORNER_RADIUS,
      true,
    ),
  ]);
  const crownBottom = a - CROWN_HEIGHT_MM;
  let stanchionFrom = crownBottom;
  const out: Partial<ForkOutline> = {};
  if (config.dualCrown) {
    const htAlong = isFiniteVec(points.htTop) ? dot(sub(points.htTop, forkBottom), up) : Number.NaN;
    if (!Number.isFinite(htAlong)) return null;
    const from = Math.max(htAlong, a);
    const upper = normalise([fillet([at(from, 27 * k), at(from + UPPER_CROWN_HEIGHT_MM, 27 * k), at(from + UPPER_CROWN_HEIGHT_MM, -27 * k), at(from, -27 * k)], STACK_CORNER_RADIUS, true)]);
    out.upperCrown = upper;
    out.upperCrownPathData = shapePath(upper);
    out.upperCrownFace = { centre: at(from + UPPER_CROWN_HEIGHT_MM, 0), width: 54 * k };
    stanchionFrom = from;
  }

  const seal = Math.min(crownBottom, Math.max(SEAL_MIN_MM * k, crownBottom - travel - STANCHION_RESERVE));
  const leg = normalise([
    fillet(
      mirrored([
        [seal, 27 * k],
        [seal - SEAL_STEP_MM, 27 * k],
        [seal - SEAL_STEP_MM - LEG_STEP_MM, 23 * k],
        [0, 21 * k],
      ]),
      CORNER_RADIUS,
      true,
    ),
  ]);
  const foot = hullOfCircles(LEG_DISC_STATIONS_MM.map((s) => ({ center: at(s, 0), radius: LEG_DISC_RADIUS_MM * k })));
  const lower = union(leg, foot, disc(frontWheel, DROPOUT_RADIUS_MM * k));
  return {
    crown,
    ...out,
    lower,
    config,
    up,
    stanchionTop: at(stanchionFrom, 0),
    sealAtFullExtension: at(seal, 0),
    travel: Math.max(0, Math.min(travel, crownBottom - seal)),
    crownPathData: shapePath(crown),
    lowerPathData: shapePath(lower),
  };
}

/** How far the lowers stand moved up the steering axis at a front-travel fraction of the fork's travel. */
export function forkLowerOffset(fork: ForkOutline, fraction: number, forkTravel: number): Vec {
  const moved = fraction * forkTravel;
  const amount = Number.isFinite(moved) ? Math.min(fork.travel, Math.max(0, moved)) : 0;
  return [fork.up[0] * amount, fork.up[1] * amount];
}

/** The stanchions from the crown down to the moved seal, less the crowns of a dual-crown fork. */
export function stanchionShape(fork: ForkOutline, lowerOffset: Vec): Shape {
  const seal: Vec = [fork.sealAtFullExtension[0] + lowerOffset[0], fork.sealAtFullExtension[1] + lowerOffset[1]];
  const tubes = band(fork.stanchionTop, seal, fork.config.stanchionDiameter / 2);
  return fork.config.dualCrown ? difference(tubes, union(fork.crown, fork.upperCrown ?? [])) : tubes;
}
