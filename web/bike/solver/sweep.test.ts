import { describe, expect, it } from 'vitest';
import { decodeTravelSweep } from './sweep';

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
