// Whether stored results describe a working linkage, on the solver's own
// fixture bikes: a full solve, a rocker pivot moved until the linkage stops
// part way or from the start, and a failed solve.
import { beforeAll, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { readBike, type BikeDefinition } from '../schema';
import { initEngine, solveSafely } from './index';
import { linkageValidity, resultRows, solvedStroke } from './validity';

function fixture(name: string, edit?: (b: BikeDefinition) => void): BikeDefinition {
  const raw = JSON.parse(readFileSync(`pivrax/tests/fixtures/bikes/${name}.json`, 'utf8')) as { drivetrainInfo: { derailleur: unknown } };
  raw.drivetrainInfo.derailleur = 'shimano-m8100-sgs';
  const bike = readBike(raw);
  edit?.(bike);
  return bike;
}

/** The six-bar with its rocker's frame pivot (point 7) moved by dx, dy mm. */
const rockerMoved = (dx: number, dy: number) =>
  fixture('six-bar', (b) => {
    const [x, y] = b.points[7]!;
    b.points[7] = [x + dx, y + dy];
  });

function validityOf(bike: BikeDefinition) {
  const solved = solveSafely(bike, 'test');
  if (!solved.ok) throw new Error(solved.failure.message);
  return { data: solved.data, validity: linkageValidity({ solveFailed: false, data: solved.data, stroke: solvedStroke(bike.solverInfo) }) };
}

beforeAll(async () => {
  await initEngine();
});

describe('linkage validity', () => {
  it.each(['six-bar', 'six-bar-bench'])('finds the %s fixture working through its whole stroke', (name) => {
    expect(validityOf(fixture(name)).validity).toEqual({ valid: true });
  });

  it('ends the curves where a moved rocker pivot makes the linkage stop, and says where', () => {
    const { data, validity } = validityOf(rockerMoved(-40, 0));
    expect(validity).toMatchObject({ valid: false, problem: 'stopped' });
    if (validity.valid) return;
    expect(validity.rows).toBeGreaterThan(1);
    expect(validity.rows).toBeLessThan(data.d_shock.length);
    expect(validity.message).toMatch(/^The linkage locks or inverts at \d+(\.\d)? of 45 mm of shock travel\. Its curves end there\.$/);
    // Every kept row has a working leverage; the cut keeps exactly those rows.
    const cut = resultRows(data, validity.rows);
    expect(cut.d_shock).toHaveLength(validity.rows);
    expect(cut.leverage_h).toHaveLength(validity.rows);
    expect(cut.antisquat_by_cog.every((curve) => curve.length === validity.rows)).toBe(true);
    expect(cut.leverage.every((l) => l > 0 && l < 20)).toBe(true);
  });

  it('finds a linkage locked or inverted from its first row, and a failed solve, working nowhere', () => {
    for (const bike of [rockerMoved(-40, 40), fixture('four-bar')]) {
      expect(validityOf(bike).validity).toMatchObject({ valid: false, problem: 'inverted', rows: 0 });
    }
    const { data } = validityOf(fixture('six-bar'));
    expect(linkageValidity({ solveFailed: true, data, stroke: 45 })).toMatchObject({ valid: false, problem: 'unsolvable', rows: 0 });
  });

  it("adds the selected chip's stroke change, within 0 to 150 mm", () => {
    const info = (shockStroke: number, change: number) => ({ shockStroke, selectedChip: 1, chipConfigs: [{ shockStroke: 0 }, { shockStroke: change }] });
    expect([solvedStroke(info(45, 0)), solvedStroke(info(45, 10)), solvedStroke(info(45, 150)), solvedStroke(info(45, -60))]).toEqual([45, 55, 150, 0]);
  });
});
