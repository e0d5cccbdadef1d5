// The travel sweep buffer (version 2) as the page reads it.

export type SweepTermination = 'full' | 'lock' | 'inversion';

export interface LinkTransform {
  link: number;
  rot: number;
  disp: [number, number];
}

export interface TravelSweep {
  shockLengths: number[];
  points: [number, number][][];
  transforms: LinkTransform[][];
  instantCenters: [number, number][];
  shockStroke: number;
  shockDir: 1 | -1;
  error: boolean;
  termination: SweepTermination;
}

const VERSION = 2;
const HEADER = 8;
const POINTS = 20;
const TERMINATIONS: readonly SweepTermination[] = ['full', 'lock', 'inversion'];
/** Shared link codes, FRAME (0) to DAQ (8). */
const MAX_LINK_ID = 8;

export function decodeTravelSweep(buffer: ArrayLike<number>): TravelSweep {
  const length = buffer.length;
  if (length < HEADER) throw new Error(`Sweep buffer too short for header: ${length}`);
  const at = (index: number): number => {
    if (index >= length) throw new Error(`Sweep buffer index ${index} out of range`);
    return buffer[index]!;
  };
  const version = at(0);
  if (version !== VERSION) throw new Error(`Unsupported sweep buffer version ${version}`);
  const error = at(1) !== 0;
  const states = at(2);
  const d = at(3);
  const q = at(4);
  const shockStroke = at(5);
  const shockDir = at(6) < 0 ? -1 : 1;
  const terminationValue = at(7);
  const termination = TERMINATIONS[terminationValue];
  if (!Number.isInteger(terminationValue) || termination === undefined) {
    throw new Error(`Sweep buffer has unknown termination ${terminationValue}`);
  }
  if (d !== POINTS) throw new Error(`Unexpected sweep point count ${d}`);
  const expected = HEADER + q + states * (1 + 2 * d + 3 * q + 2);
  if (length !== expected) throw new Error(`Sweep buffer length ${length} != expected ${expected}`);

  const links: number[] = [];
  for (let slot = 0; slot < q; slot++) {
    const id = at(HEADER + slot);
    if (!Number.isInteger(id) || id < 0 || id > MAX_LINK_ID) {
      throw new Error(`Sweep buffer contains unknown link id ${id}`);
    }
    links.push(id);
  }
  const lengthsAt = HEADER + q;
  const pointsAt = lengthsAt + states;
  const transformsAt = pointsAt + states * d * 2;
  const centresAt = transformsAt + states * q * 3;

  const shockLengths: number[] = [];
  const points: [number, number][][] = [];
  const transforms: LinkTransform[][] = [];
  const instantCenters: [number, number][] = [];
  for (let s = 0; s < states; s++) {
    shockLengths.push(at(lengthsAt + s));
    const pose: [number, number][] = [];
    for (let p = 0; p < d; p++) {
      const i = pointsAt + (s * d + p) * 2;
      pose.push([at(i), at(i + 1)]);
    }
    points.push(pose);
    const set: LinkTransform[] = [];
    for (let slot = 0; slot < q; slot++) {
      const link = links[slot];
      if (link === undefined) throw new Error(`Sweep buffer missing link id for slot ${slot}`);
      const i = transformsAt + (s * q + slot) * 3;
      set.push({ link, rot: at(i), disp: [at(i + 1), at(i + 2)] });
    }
    transforms.push(set);
    instantCenters.push([at(centresAt + s * 2), at(centresAt + s * 2 + 1)]);
  }
  return { shockLengths, points, transforms, instantCenters, shockStroke, shockDir, error, termination };
}

/** Shock travel of state `index` from state 0, positive into the stroke. */
function stateTravel(sweep: TravelSweep, index: number): number {
  const length = sweep.shockLengths[index];
  const first = sweep.shockLengths[0];
  if (!Number.isInteger(index) || length === undefined || first === undefined) {
    throw new Error(`Travel sweep state ${index} out of range`);
  }
  return (first - length) * sweep.shockDir;
}

/**
 * The state that shows `fraction` (0 to 1) of the shock stroke: the one whose
 * travel is nearest the stroke share to the whole millimetre, the later of
 * two equally near; travel past the sweep's end shows its last state.
 */
export function sweepStateForTravel(sweep: TravelSweep, fraction: number): number {
  let target = Math.round(sweep.shockStroke * fraction);
  const last = sweep.shockLengths.length - 1;
  if (!(target >= 1) || last === 0) return 0;
  target = Math.min(target, stateTravel(sweep, last));
  let lo = 0;
  let hi = last;
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (stateTravel(sweep, mid) <= target) lo = mid;
    else hi = mid - 1;
  }
  const next = Math.min(lo + 1, last);
  const below = Math.abs(target - stateTravel(sweep, lo));
  const above = Math.abs(stateTravel(sweep, next) - target);
  return above <= below ? next : lo;
}
