import { describe, expect, it } from 'vitest';
import {
  CASSETTE_PRESET_IDS,
  cassettePresetOf,
  cassetteRange,
  defaultCassette,
  parseCassetteText,
} from './cassettes';
import {
  DERAILLEUR_PRESETS,
  derailleurForCassette,
  derailleurMountKind,
  derailleurSetupOf,
  offeredDerailleurs,
} from './derailleurs';
import {
  SHIMANO12_PIVOT_DISTANCES,
  SHIMANO12_REFERENCE,
  lineCagePath,
  shimano12CagePath,
  shimanoBTensionGap,
  tipGapBTension,
} from './derailleurGeometry';
import { distance } from '../numeric/geometry';

const SGS = [51, 45, 39, 33, 28, 24, 21, 18, 16, 14, 12, 10];

describe('cassettes', () => {
  it('lists the presets in catalogue order', () => {
    expect(CASSETTE_PRESET_IDS).toEqual([
      'shimano-10-51', 'shimano-10-45', 'shimano-9-45', 'sram-eagle-10-50', 'sram-ttype-10-52',
      'shimano-dh-11-25', 'shimano-10s-11-36', 'sram-ttype-dh-10-24', 'sram-pg720-11-25',
    ]);
    expect(defaultCassette()).toEqual(SGS);
  });

  it.each([
    ['12, 14 16', [16, 14, 12]],
    ['abc', SGS],
    ['   ', null],
    ['', null],
    ['5 120', [100, 8]],
    ['11,,13 x 12.4', [13, 12, 11]],
  ])('parseCassetteText(%j)', (text, cogs) => {
    expect(parseCassetteText(text)).toEqual(cogs);
  });

  it('gives a fresh copy of the default cassette', () => {
    const a = parseCassetteText('abc')!;
    a[0] = 99;
    expect(defaultCassette()[0]).toBe(51);
  });

  it.each([
    [[10, 12, 14, 16, 18, 21, 24, 28, 33, 39, 45, 51], 'shimano-10-51'],
    [[9, 10, 12, 14, 16, 18, 21, 24, 28, 33, 39, 45, 51], null],
    [[24, 21, 18, 16, 14, 12, 10], 'sram-ttype-dh-10-24'],
    [[], null],
  ])('cassettePresetOf(%j) is %j', (cogs, id) => {
    expect(cassettePresetOf(cogs)).toBe(id);
  });

  it('writes the cog range', () => {
    expect(cassetteRange(SGS)).toBe('10-51');
    expect(cassetteRange([])).toBe('');
  });

  it('handles cassettes far longer than any real one without overflowing', () => {
    const huge = Array.from({ length: 500_000 }, (_, i) => 10 + (i % 42));
    expect(cassetteRange(huge)).toBe('10-51');
    expect(derailleurForCassette(huge).cassette).toHaveLength(500_000);
  });
});

describe('derailleurs', () => {
  it.each([[null], ['no-such-derailleur'], [undefined]])('falls back to the SGS setup for %j', (id) => {
    const setup = derailleurSetupOf({ derailleur: id });
    expect(setup.presetId).toBe('shimano-m8100-sgs');
    expect(setup).not.toHaveProperty('label');
    expect(setup).not.toHaveProperty('pickable');
    expect(setup.geometry.cagePivotPath).toHaveLength(12);
  });

  it('gives the named preset without its catalogue-only fields', () => {
    const setup = derailleurSetupOf({ derailleur: 'sram-gx-dh' });
    expect(setup).toMatchObject({ presetId: 'sram-gx-dh', family: 'sram-gx-dh', ratedMaxCog: 25, toleratedMaxCog: 28, ratedCapacity: null });
    expect(Object.keys(setup)).not.toContain('shortLabel');
  });

  it('offers a non-pickable preset only to the bike that has it', () => {
    expect(offeredDerailleurs('sram-eagle').map((p) => p.presetId)).toContain('sram-eagle');
    expect(offeredDerailleurs('sram-ttype').map((p) => p.presetId)).not.toContain('sram-eagle');
  });

  it.each([
    [[51], 'shimano-m8100-sgs', SGS],
    [[45], 'shimano-m8100-gs', [45, 40, 36, 32, 28, 24, 21, 18, 16, 14, 12, 10]],
    [[50, 10], 'sram-eagle', [50, 10]],
    [[52], 'sram-ttype', [52, 44, 38, 32, 28, 24, 21, 18, 16, 14, 12, 10]],
    [[36, 11], 'shimano-m8100-sgs', [36, 11]],
    [[36], 'shimano-m8100-sgs', [36]],
  ])('derailleurForCassette(%j)', (cogs, derailleur, cassette) => {
    expect(derailleurForCassette(cogs)).toEqual({ derailleur, cassette });
  });

  it('refuses an empty cassette', () => {
    expect(() => derailleurForCassette([])).toThrow('A cassette has at least one cog');
  });

  it('maps families to mount kinds', () => {
    expect(derailleurMountKind('shimano-12')).toBe('hanger');
    expect(derailleurMountKind('sram-ttype-dh')).toBe('fullMount');
  });

  it('derives the b-tension gaps', () => {
    expect(shimanoBTensionGap()).toBeCloseTo(18.466, 3);
    expect(tipGapBTension(14, 12, 25)).toBeCloseTo(20.384, 3);
  });

  it('puts the Shimano 12-speed pivots at their measured distances', () => {
    const path = shimano12CagePath(SGS);
    path.forEach((p, i) => expect(distance(p.pivot, SHIMANO12_REFERENCE)).toBeCloseTo(SHIMANO12_PIVOT_DISTANCES[i]!, 9));
    expect(() => shimano12CagePath([...SGS, 9])).toThrow('No measured pivot distance for gear 13');
  });

  it('spreads a line path evenly from the largest cog to the smallest', () => {
    const path = lineCagePath([0, 0], [10, -20], [25, 20, 15]);
    expect(path).toEqual([
      { teeth: 25, pivot: [0, 0] },
      { teeth: 20, pivot: [5, -10] },
      { teeth: 15, pivot: [10, -20] },
    ]);
    expect(lineCagePath([1, 2], [3, 4], [11])).toEqual([{ teeth: 11, pivot: [1, 2] }]);
  });

  it('stores the derived paths and gaps in the data file', () => {
    const cogsOf = (id: string) => DERAILLEUR_PRESETS.find((p) => p.presetId === id)!.geometry;
    expect(cogsOf('shimano-m8100-sgs').cagePivotPath).toEqual(shimano12CagePath(SGS));
    expect(cogsOf('shimano-m8100-gs').bTensionGapMm).toBe(shimanoBTensionGap());
    expect(cogsOf('sram-gx-dh').bTensionGapMm).toBe(tipGapBTension(14, 12, 25));
    expect(cogsOf('sram-ttype').cagePivotPath[0]!.pivot).toEqual([62.95, -110.91]);
    expect(cogsOf('sram-ttype').cagePivotPath[11]!.pivot).toEqual([71.29, -116.43]);
    expect(cogsOf('sram-ttype-dh').idlerAngleTurnExtra).toBe(-0.3);
    for (const p of DERAILLEUR_PRESETS) expect(p.geometry.geometrySource).toBe('estimated');
  });
});
