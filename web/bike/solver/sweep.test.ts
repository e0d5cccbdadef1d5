import { readFileSync } from 'node:fs';
import { beforeAll, describe, expect, it } from 'vitest';
import { loadPivraxModule, type PivraxModule } from './module';
import { decodeTravelSweep, sweepStateForTravel, type TravelSweep } from './sweep';

/** A buffer of B states with Q links whose values count up from 100. */
function buffer(states: number, links: number[], termination = 0): number[] {
  const header = [2, 0, states, 20, links.length, 55, -1, termination];
  const body = Array.from({ length: states * (43 + 3 * links.length) }, (_, i) => 100 + i);
  return [...header, ...links, ...body];
}

describe('decodeTravelSweep', () => {
  it('slices a buffer into states, transforms and instant centres', () => {
    const s = decodeTravelSweep(buffer(2, [1, 2], 2));
    expect(s.shockLengths).toEqual([100, 101]);
    expect(s.points).toHaveLength(2);
    expect(s.points[0]![0]).toEqual([102, 103]);
    expect(s.points[1]![19]).toEqual([180, 181]);
    expect(s.transforms[1]).toEqual([
      { link: 1, rot: 188, disp: [189, 190] },
      { link: 2, rot: 191, disp: [192, 193] },
    ]);
    expect(s.instantCenters).toEqual([
      [194, 195],
      [196, 197],
    ]);
    expect(s).toMatchObject({ shockStroke: 55, shockDir: -1, error: false, termination: 'inversion' });
  });

  it('reads the error buffer as an empty sweep', () => {
    expect(decodeTravelSweep(new Float32Array([2, 1, 0, 20, 0, 0, 1, 0]))).toMatchObject({
      points: [],
      error: true,
      termination: 'full',
      shockDir: 1,
    });
  });

  it.each([
    [[2, 0, 0, 20], 'Sweep buffer too short for header: 4'],
    [[3, 0, 0, 20, 0, 0, 1, 0], 'Unsupported sweep buffer version 3'],
    [[2, 0, 0, 19, 0, 0, 1, 5], 'Sweep buffer has unknown termination 5'],
    [[2, 0, 0, 19, 0, 0, 1, 0], 'Unexpected sweep point count 19'],
    [[...buffer(1, [1]), 0], 'Sweep buffer length 56 != expected 55'],
    [buffer(1, [9]), 'Sweep buffer contains unknown link id 9'],
  ])('refuses %j', (values, message) => {
    expect(() => decodeTravelSweep(values)).toThrow(message);
  });
});

/** A sweep whose states lie at the given shock travels (mm). */
function sweepAt(travels: number[], shockStroke: number, shockDir: 1 | -1 = 1): TravelSweep {
  return {
    shockLengths: travels.map((t) => 200 - t * shockDir),
    points: travels.map(() => []),
    transforms: travels.map(() => []),
    instantCenters: travels.map(() => [0, 0]),
    shockStroke,
    shockDir,
    error: false,
    termination: 'full',
  };
}

describe('sweepStateForTravel', () => {
  const even = sweepAt([0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4], 4);

  it.each([
    ['no travel', even, 0, 0],
    ['the whole stroke', even, 1, 8],
    ['the nearest state', even, 0.5, 4],
    ['a target rounded to the whole mm', sweepAt([0, 1.2, 2], 10), 0.155, 2],
    ['the later of two equally near states', sweepAt([0, 1, 2, 4], 10), 0.3, 3],
    ['a target below 1 mm', even, 0.1, 0],
    ['the end of a sweep that stopped short', sweepAt([0, 1, 2, 3], 60), 0.5, 3],
    ['a pull shock', sweepAt([0, 1, 2, 3, 4], 4, -1), 0.5, 2],
    ['a single state', sweepAt([0], 60), 1, 0],
  ])('finds %s', (_name, sweep, fraction, state) => {
    expect(sweepStateForTravel(sweep, fraction)).toBe(state);
  });

  it('refuses a sweep without states', () => {
    expect(() => sweepStateForTravel(sweepAt([], 60), 0.5)).toThrow('Travel sweep state -1 out of range');
  });
});

describe('a real sweep buffer', () => {
  let m: PivraxModule;
  beforeAll(async () => {
    m = await loadPivraxModule();
  });

  it('decodes to the engine numbers', () => {
    const bike = readFileSync('pivrax/tests/fixtures/bikes/six-bar-bench.json', 'utf8');
    const buffer = m.solve_sweep(bike, 0.5);
    const sweep = decodeTravelSweep(buffer);
    const chip = JSON.parse(m.solve_chip(bike)) as { points: [number, number][]; shockStroke: number };
    const states = sweep.points.length;
    expect(states).toBe(buffer[2]);
    expect(sweep).toMatchObject({ error: false, termination: 'full', shockDir: 1, shockStroke: chip.shockStroke });
    expect(sweep.transforms[0]!.map((t) => t.link)).toEqual([1, 2, 3, 4, 5, 6, 7]);
    // State 0 is the chip solution as drawn, in 32-bit floats.
    expect(sweep.points[0]).toEqual(chip.points.map(([x, y]) => [Math.fround(x), Math.fround(y)]));
    const [s2, s3] = [chip.points[2]!, chip.points[3]!];
    expect(sweep.shockLengths[0]).toBeCloseTo(Math.hypot(s3[0] - s2[0], s3[1] - s2[1]), 3);
    // The last state is read from the end of the buffer.
    const last = sweep.instantCenters[states - 1]!;
    expect(last).toEqual([buffer[buffer.length - 2], buffer[buffer.length - 1]]);
    expect(sweepStateForTravel(sweep, 1)).toBe(states - 1);
    expect(sweep.shockLengths[0]! - sweep.shockLengths[states - 1]!).toBeCloseTo(chip.shockStroke, 0);
  });
});
