import { describe, expect, it } from 'vitest';
import { allVelocity, bandCells, sortedPoints, spectrumPoints, thirtyPercentLines } from './plotData';
import { twinIndices } from './plotKit';

describe('scatter points', () => {
  it('sorts a copy by x, leaving the shared answer as it was', () => {
    const x = Float32Array.from([3, 1, NaN, 2]);
    const y = Float32Array.from([30, 10, 5, NaN]);
    expect(sortedPoints(x, y)).toEqual([
      { x: 1, y: 10 },
      { x: 3, y: 30 },
    ]);
    expect(Array.from(x)).toEqual([3, 1, NaN, 2]);
  });
});

describe('spectrum points', () => {
  it('keeps the plot range and turns non-positive or missing values into gaps', () => {
    expect(spectrumPoints([0.5, 1, 2, 4, 8], [1, 0.1, 0, null, 3], 1, 4)).toEqual([
      { x: 1, y: 0.1 },
      { x: 2, y: null },
      { x: 4, y: null },
    ]);
  });
});

describe('band table', () => {
  const band = (id: string, ratio: number | null, coherence: number | null) => ({ id, lo: 0, hi: 0, ratio, coherence });

  it('writes each band to 2 decimals, "–" when missing, muting low coherence', () => {
    const cells = bandCells([band('body', 1.234, 0.9), band('hop', null, 0.5), band('chatter', 0.5, 0.15)], null);
    expect(cells.map((c) => [c.name, c.value, c.comparison])).toEqual([
      ['Body', '1.23', null],
      ['Hop', '–', null],
      ['Chatter', '0.50', null],
    ]);
    expect(cells.map((c) => c.warning)).toEqual([
      null,
      null,
      'Coherence 0.15 — most vibration here comes from other sources, so this ratio overstates what passes through',
    ]);
  });

  it('follows each value with the comparison\'s, "–" for a band it lacks', () => {
    const cells = bandCells([band('body', 1, 1)], [band('body', 2, 1)]);
    expect(cells.map((c) => c.comparison)).toEqual(['2.00', '–', '–']);
  });
});

describe('histogram guides', () => {
  it.each([
    ['one line per end, for its first series', ['front_filtered', 'front_raw', 'rear_filtered'], [['front', 'front_filtered', 45], ['rear', 'rear_filtered', 48]]],
    ['none on a mix of travel and other channels', ['front_filtered', 'front_speed'], []],
    ['none for an end without total travel', ['shock_filtered'], []],
  ])('30 %% lines: %s', (_, keys, lines) => {
    const got = thirtyPercentLines(keys, { front: 150, rear: 160, shock: 0 });
    expect(got.map((l) => [l.end, l.key, Math.round(l.value)])).toEqual(lines);
  });

  it('draws speed zones only when every key is a velocity', () => {
    expect(allVelocity(['front_speed', 'rear_speed'])).toBe(true);
    expect(allVelocity(['front_speed', 'front_filtered'])).toBe(false);
    expect(allVelocity([])).toBe(false);
  });
});

describe('legend', () => {
  it('hides a series together with its comparison twin and nothing else', () => {
    const labels = ['Front Filtered', 'Rear Filtered', 'Front Filtered (comparison)', 'Rear Filtered (comparison)', 'Front Filtered 2'];
    expect(twinIndices(labels, 'Front Filtered')).toEqual([0, 2]);
  });
});
