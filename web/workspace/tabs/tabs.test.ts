import { describe, expect, it } from 'vitest';
import { DROPPER_MODELS } from '@/bike/catalogues';
import { DEFAULT_DROPPER, drivetrainInfoFields, solverInfoFields } from '@/bike/schema';
import { cassetteChoiceOf, cassetteChoices, chainLinkOptions, customCogs, shownChainOption } from './drivetrainOptions';
import { CASSETTE_PRESETS } from '@/bike/catalogues';
import { dropperTravelChoices, pivotTooSmallMessage, readPivotDiameter, shockModelChoices } from './outlineOptions';
import { attachmentChoices, visiblePoints } from './layoutOptions';
import { AUTHORED_NOTE, FORK_BRANDS, FORK_CATALOGUE } from './forkCatalogue';
import { brandDefaultRow, forkApplication, initialForkChoice, offsetLabel, resolveFork, yearsLabel } from './forkLookup';
import { geometryRule, numberRule, readSizeName, textRule } from './fieldRules';
import { entryForField } from './dropperEntry';
import { evaluateExpression } from '@/ui/support/expression';
import { bikeDefinitionFields } from '@/bike/schema';

describe('drivetrain choices', () => {
  it('offers the even counts around the recommended chain plus the stored one', () => {
    const options = chainLinkOptions(118, 122);
    expect(options.map((o) => o.links)).toEqual([110, 112, 114, 116, 118, 120, 122, 124, 126]);
    expect(options.find((o) => o.links === 118)!.label).toBe('118 - Recommended');
    expect(options.filter((o) => o.label.endsWith('Recommended'))).toHaveLength(1);
    expect(chainLinkOptions(118, 140).map((o) => o.links).at(-1)).toBe(140);
  });
  it('falls back on the stored count, stays within 2 … 392 and offers nothing without either', () => {
    expect(chainLinkOptions(null, 100).map((o) => o.label)).toEqual(['92', '94', '96', '98', '100', '102', '104', '106', '108']);
    expect(chainLinkOptions(4, 0).map((o) => o.links)).toEqual([2, 4, 6, 8, 10, 12]);
    expect(chainLinkOptions(390, 0).at(-1)!.links).toBe(392);
    expect(chainLinkOptions(null, 0)).toEqual([]);
  });
  it('shows the count in use, else the stored one, else the first', () => {
    const options = chainLinkOptions(118, 122);
    expect(options[shownChainOption(options, 120, 122)]!.links).toBe(120);
    expect(options[shownChainOption(options, null, 122)]!.links).toBe(122);
    expect(shownChainOption(options, null, 0)).toBe(0);
  });
  it('lists the cassette presets by label under their groups, shows a chosen one by its cog range, and "Custom" last', () => {
    const { labels, shown, dividers } = cassetteChoices();
    expect(labels.at(-1)).toBe('Custom');
    expect(dividers.map((d) => d.label)).toEqual(['12-speed', 'Downhill']);
    const first = CASSETTE_PRESETS[0]!;
    expect(shown[0]).toBe(`${Math.min(...first.cogs)}-${Math.max(...first.cogs)}`);
    expect(cassetteChoiceOf([...first.cogs].reverse())).toBe(0);
    expect(cassetteChoiceOf([52, 42, 10])).toBe(labels.length - 1);
  });
  it.each([
    ['52, 42 10', [52, 42, 10]],
    ['10,52', [52, 10]],
    ['  ', null],
    ['9.6, 200', [100, 10]],
  ])('reads cogs %j', (text, cogs) => {
    expect(customCogs(text)).toEqual(cogs);
  });
});

describe('outline choices', () => {
  it('lists dropper travels longest first, reduced travels under their post, then Custom', () => {
    const oneup = DROPPER_MODELS.find((m) => m.id === 'oneup-v3')!;
    const labels = dropperTravelChoices(oneup.id, 31.6).map((c) => c.label);
    expect(labels.slice(0, 3)).toEqual(['240', '230 (240)', '220 (240)']);
    // A full travel comes before the same travel reduced from a longer post.
    const loam = dropperTravelChoices('pnw-loam', 31.6).map((c) => c.label);
    expect(loam.indexOf('150 (175)')).toBe(loam.indexOf('150') + 1);
    const travels = dropperTravelChoices(oneup.id, 31.6).slice(0, -1).map((c) => c.travel!);
    expect(travels).toEqual([...travels].sort((a, b) => b - a));
    expect(labels.at(-1)).toBe('Custom');
  });
  it('refuses a pivot under 10 mm and takes an empty field as the default', () => {
    expect(readPivotDiameter('8', evaluateExpression)).toEqual({ ok: false, message: pivotTooSmallMessage });
    expect(readPivotDiameter('', evaluateExpression)).toEqual({ ok: true, value: undefined });
    expect(readPivotDiameter('6+6', evaluateExpression)).toEqual({ ok: true, value: 12 });
    expect(readPivotDiameter('abc', evaluateExpression).ok).toBe(false);
  });
  it('offers Generic and only shock models traced for the mount, under their brands', () => {
    const { choices, dividers } = shockModelChoices(185);
    expect(choices[0]).toMatchObject({ id: undefined, label: 'Generic' });
    expect(choices.length).toBeGreaterThan(1);
    expect(dividers[0]!.index).toBe(1);
    expect(choices.some((c) => c.id === 'fox-dhx2-2025')).toBe(true);
  });
  it('validates dropper fields and does not store a default entry where none was', () => {
    expect(entryForField(undefined, 'travel', 0)).toEqual({ ok: false, message: 'The travel must be above 0 mm' });
    expect(entryForField(undefined, 'exposed', 400).ok).toBe(false);
    expect(entryForField(undefined, 'travel', DEFAULT_DROPPER.travel)).toEqual({ ok: true, entry: undefined });
    const edited = entryForField({ ...DEFAULT_DROPPER, postTravel: 200 }, 'travel', 150);
    expect(edited).toEqual({ ok: true, entry: { insertion: 278, travel: 150, position: 150 } });
    const exposed = entryForField({ ...DEFAULT_DROPPER, postTravel: 200 }, 'exposed', 20);
    expect(exposed).toEqual({ ok: true, entry: { ...DEFAULT_DROPPER, postTravel: 200, exposed: 20 } });
  });
});

describe('layout choices', () => {
  it('shows the points of the linkage and its options', () => {
    const base = { linkageType: 0, usesIdler: 0, usesLowerIdler: 0, usesBrakeArm: 0, usesDAQ: 0 } as const;
    expect(visiblePoints(base)).toEqual([0, 1, 2, 3, 4, 18, 19]);
    expect(visiblePoints({ ...base, linkageType: 2, usesIdler: 1, usesLowerIdler: 1, usesBrakeArm: 1, usesDAQ: 1 })).toEqual(
      Array.from({ length: 20 }, (_, i) => i).filter((p) => p !== 17),
    );
  });
  it('hides link 3 on a slider, the frame for the wheel and links 4 and 5 for themselves', () => {
    expect(attachmentChoices({ linkageType: 1, sliderRef: 1 }, 'shock1AttachedTo')).toEqual({ labels: ['Frame', 'Link 1', 'Link 2', 'Link 3'], hide: [3] });
    expect(attachmentChoices({ linkageType: 0, sliderRef: 0 }, 'wheelAttachedTo')).toEqual({ labels: ['Frame', 'Link 1'], hide: [0] });
    expect(attachmentChoices({ linkageType: 2, sliderRef: 0 }, 'link5AttachedTo').hide).toEqual([4, 5]);
  });
});

describe('field rules', () => {
  it('evaluates arithmetic, clamps as the bike schema does and refuses text', () => {
    const ring = numberRule(drivetrainInfoFields.chainringSize);
    expect(ring('30+2')).toEqual({ ok: true, value: 32 });
    expect(ring('32.4')).toEqual({ ok: true, value: 32 });
    expect(ring('500')).toEqual({ ok: true, value: 100 });
    expect(ring('abc')).toEqual({ ok: false });
    expect(ring('')).toEqual({ ok: false });
    expect(numberRule(solverInfoFields.forkTravel)('1/0')).toEqual({ ok: false });
    const reach = geometryRule('reach');
    expect(reach('450+2.5')).toEqual({ ok: true, value: 452.5 });
    expect(reach('9000')).toEqual({ ok: true, value: 5000 });
    expect(reach('abc')).toEqual({ ok: false });
    expect(textRule(bikeDefinitionFields.version)('  '.padEnd(30, 'x'))).toEqual({ ok: true, value: 'x'.repeat(20) });
  });
  it('refuses a blank size name', () => {
    expect(readSizeName(' M ')).toEqual({ ok: true, value: 'M' });
    expect(readSizeName('   ')).toEqual({ ok: false });
  });
});

describe('fork lookup', () => {
  const row = (brand: string, model: string, from: number) =>
    FORK_CATALOGUE.findIndex((m) => m.brand === brand && m.model === model && m.years.from === from);

  it('holds 55 models, the first brand first, every estimated row marked', () => {
    expect(FORK_CATALOGUE).toHaveLength(55);
    expect(FORK_CATALOGUE[initialForkChoice().row]).toMatchObject({ brand: 'Fox', model: '36', years: { from: 2026, to: 2026 } });
    const authored = FORK_CATALOGUE.filter((m) => m.note === AUTHORED_NOTE);
    expect(authored).toHaveLength(53);
    for (const b of FORK_BRANDS) expect(brandDefaultRow(b.brand)).toBeGreaterThanOrEqual(0);
  });
  it('gives the 29″ 203 mm dual crown an axle to crown of 601.9 mm and applies it', () => {
    const r = resolveFork({ row: row('Fox', '40', 2017), wheel: '29', travel: 203 }, 44);
    expect(r.axleToCrown).toBe(601.9);
    expect(`${r.axleToCrown} mm`).toBe('601.9 mm');
    // The bike's 44 mm is not published for 29″: the default offset stands.
    expect(r.offset).toBe(52);
    expect(forkApplication(r)).toEqual({ forkLength: 601.9, offset: 52, forkTravel: 203 });
    expect(offsetLabel(r.wheel, 52)).toBe('52 mm (default)');
  });
  it('leaves "Apply to All Sizes" disabled while several offsets exist and none is chosen', () => {
    const fox36 = row('Fox', '36', 2026);
    expect(resolveFork({ row: fox36 }, 47)).toMatchObject({ offset: null, canApply: false });
    expect(resolveFork({ row: fox36 }, 51)).toMatchObject({ offset: 51, canApply: true });
    expect(resolveFork({ row: fox36, offset: 44 }, 47)).toMatchObject({ offset: 44, canApply: true });
    expect(forkApplication(resolveFork({ row: row('Fox', '38', 2021) }, null)).offset).toBeUndefined();
  });
  it('takes the default travel, else the middle one, and labels dated offsets', () => {
    const pike = resolveFork({ row: row('RockShox', 'Pike', 2017) }, null);
    expect(pike.travel).toBe(140);
    expect(pike.axleToCrown).toBe(551);
    expect(offsetLabel(pike.wheel, 42)).toBe('42 mm (2019–22)');
    expect(offsetLabel(pike.wheel, 44)).toBe('44 mm');
    expect(resolveFork({ row: row('Fox', '40', 2017), travel: 170 }, null).travel).toBe(203);
  });
  it.each([
    [{ from: 2016, to: 2020 }, '2016–20'],
    [{ from: 2026, to: 2026 }, '2026'],
    [{ from: 1999, to: 2003 }, '1999–2003'],
  ])('labels years %j as %s', (years, label) => {
    expect(yearsLabel(years)).toBe(label);
  });
});
