import { beforeAll, describe, expect, it, vi } from 'vitest';
import { createDefaultBike, readBike, type BikeDefinition } from '@/bike/schema';
import { createRecomputeSteps } from '@/bike/recompute/steps';
import { initEngine, setSolverLogger, solverFacade } from '@/bike/solver';
import { solveSafely } from '@/bike/solver/facade';
import { certaintySummary, noteSections } from './certainty';
import { fieldsFromVariant } from './importFields';
import { applyTemplate, fitSeatAngles, fittedSeatAngle, seatTubeClearance, seatTubePivotClearance } from './layout';
import { geometryImportResponseSchema, type GeometryImportResponse } from './response';
import { DEFAULT_TEMPLATE_NAME, LAYOUT_TEMPLATES, templateNamed } from './templates';
import { importErrorText, isWebAddress, pasteAction } from './texts';
import { fittedSize } from './imagePrep';

// ---- a small fitted answer: sizes S and M, one variant unless more are given ----

interface SizeSpec {
  size: string;
  reach?: number;
  totalForkLength?: number;
  headTubeLength?: number | null;
  staEffective?: number | null;
  staActual?: number | null;
  certainty?: number;
  reasons?: string[];
  observations?: { measurement: string; raw: string; residual: number; outlier: boolean }[];
}
interface VariantSpec {
  label: string;
  status?: 'confirmed' | 'reconciled-with-assumptions' | 'failed';
  sizes?: SizeSpec[];
  forks?: { frontRim: string; sizes: number[]; frontTyreDiameter: number }[];
  rearRim?: string;
  rearTyreDiameter?: number;
  setting?: Record<string, unknown>;
  notes?: string[];
}

const twoSizes = (): SizeSpec[] => [{ size: 'S' }, { size: 'M', reach: 470.04, totalForkLength: 690 }];

function answer(variants: VariantSpec[] = [{ label: 'Low' }], extra: Record<string, unknown> = {}): GeometryImportResponse {
  const raw = {
    sourceUrl: 'https://bikes.example.com/geo',
    brand: 'Example',
    model: 'Trail 150',
    modelYear: 2025,
    notes: [],
    published: {
      variants: variants.map((v) => ({ label: v.label, setting: v.setting ?? {} })),
      pageIssues: [],
      extractionDoubts: [],
    },
    fit: {
      notes: [],
      variants: variants.map((v) => {
        const sizes = v.sizes ?? twoSizes();
        return {
          label: v.label,
          status: v.status ?? 'confirmed',
          forks: v.forks ?? [{ frontRim: '29', sizes: sizes.map((_, i) => i), frontTyreDiameter: 755.44 }],
          rearRim: v.rearRim ?? '29',
          rearTyreDiameter: v.rearTyreDiameter ?? 755.44,
          notes: v.notes ?? [],
          sizes: sizes.map((s) => ({
            size: s.size,
            inputs: {
              reach: s.reach ?? 450.06,
              stack: 620,
              hta: 64.456,
              rc: 435.04,
              bbDrop: 30.06,
              offset: 44.04,
              totalForkLength: s.totalForkLength ?? 680,
              forkLength: null,
              headTubeLength: s.headTubeLength === undefined ? 105 : s.headTubeLength,
              lowerHeadset: 4,
              staEffective: s.staEffective === undefined ? 77.555 : s.staEffective,
              staActual: s.staActual === undefined ? null : s.staActual,
            },
            observations: s.observations ?? [],
            certainty: s.certainty ?? 90,
            certaintyReasons: s.reasons ?? [],
          })),
        };
      }),
    },
    ...extra,
  };
  return geometryImportResponseSchema.parse(raw);
}

describe('fields from a fitted variant', () => {
  it('rounds the rows, names the sizes, derives the fork length and names chip 0 after the variant', () => {
    const f = fieldsFromVariant(answer(), 0);
    expect(f.geometry.name).toEqual(['S', 'M']);
    expect(f.geometry.reach).toEqual([450.1, 470]);
    expect(f.geometry.hta).toEqual([64.46, 64.46]);
    expect(f.geometry.rc).toEqual([435, 435]);
    expect(f.geometry.bbDrop).toEqual([30.1, 30.1]);
    expect(f.geometry.sta_eff).toEqual([77.56, 77.56]);
    // Not published: the default actual angle, without a warning.
    expect(f.geometry.sta_act).toEqual([76, 76]);
    expect(f.staActualPublished).toEqual([false, false]);
    // total 680 − lower headset 4 − head tube 105.
    expect(f.geometry.forkLength).toEqual([571, 581]);
    expect(f.drivetrainInfo).toEqual({ tireDiameter: 755.4, tireDiameter_front: 755.4 });
    expect(f.solverInfo.chipConfigs.map((c) => c.name)).toEqual(['Low']);
    expect(f.warnings).toEqual([]);
  });

  it('warns about defaulted head tubes and seat angles, naming the sizes', () => {
    const f = fieldsFromVariant(
      answer([{ label: 'Low', sizes: [{ size: 'S', headTubeLength: null, staEffective: null }, { size: 'M', headTubeLength: null }] }]),
      0,
    );
    expect(f.geometry.htl).toEqual([100, 100]);
    expect(f.geometry.forkLength).toEqual([576, 576]);
    expect(f.geometry.sta_eff).toEqual([77, 77.56]);
    expect(f.warnings).toEqual([
      'The page does not publish the head tube length of S, M, so their head tube is the default 100 mm and their fork length the rest of the fitted fork stack; check the split between the two',
      "The page does not publish the effective seat angle of S, so it is the default 77°; check it against the brand's chart",
    ]);
  });

  it.each([
    [[0], 'M runs a different front wheel from the other sizes; the bike uses the majority wheel'],
    [[0, 1], 'M, L run a different front wheel from the other sizes; the bike uses the majority wheel'],
  ])('takes the majority front wheel (minority %j)', (minority, warning) => {
    const sizes = [{ size: 'XS' }, { size: 'S' }, { size: 'M' }, { size: 'L' }, { size: 'XL' }];
    const small = minority.map((i) => i + 2);
    const forks = [
      { frontRim: '27.5', sizes: small, frontTyreDiameter: 720 },
      { frontRim: '29', sizes: [0, 1, 2, 3, 4].filter((i) => !small.includes(i)), frontTyreDiameter: 760 },
    ];
    const f = fieldsFromVariant(answer([{ label: 'A', sizes, forks }]), 0);
    expect(f.drivetrainInfo.tireDiameter_front).toBe(760);
    expect(f.warnings).toEqual([warning]);
  });

  it('builds chips for the other variants: wheel overrides, fork length deltas and their refusals', () => {
    const mullet = { frontRim: '29', sizes: [0, 1], frontTyreDiameter: 755.44 };
    const variants: VariantSpec[] = [
      { label: '29', setting: { wheels: '29', forkTravel: 150 } },
      // Smaller rear wheel, same front: only the rear is overridden.
      { label: 'MX', setting: { wheels: 'MX', forkTravel: 150 }, forks: [mullet], rearRim: '27.5', rearTyreDiameter: 720 },
      // Two front rims across the sizes: no wheel override.
      {
        label: 'Mixed',
        setting: { wheels: 'mixed', forkTravel: 150 },
        forks: [
          { frontRim: '27.5', sizes: [0], frontTyreDiameter: 720 },
          { frontRim: '29', sizes: [1], frontTyreDiameter: 755 },
        ],
      },
      // Longer fork, the same on both sizes within 1 mm (sizes matched by trimmed, case-blind label).
      { label: '160', setting: { wheels: '29', forkTravel: 160 }, sizes: [{ size: ' s ', totalForkLength: 690.4 }, { size: 'm', totalForkLength: 699.6 }] },
      // Longer fork by 8 and 12 mm: not one change.
      { label: '170', setting: { wheels: '29', forkTravel: 170 }, sizes: [{ size: 'S', totalForkLength: 688 }, { size: 'M', totalForkLength: 702 }] },
    ];
    const f = fieldsFromVariant(answer(variants), 0);
    const chips = f.solverInfo.chipConfigs;
    expect(chips.map((c) => c.name)).toEqual(['29', 'MX', 'Mixed', '160', '170']);
    expect([chips[1]!.frontWheel, chips[1]!.rearWheel]).toEqual([0, 720]);
    expect([chips[2]!.frontWheel, chips[2]!.rearWheel]).toEqual([0, 0]);
    expect(chips[3]!.forkLength).toBe(10);
    expect(chips[4]!.forkLength).toBe(0);
    expect(f.warnings).toEqual([
      'The sizes of Mixed run different front wheels, so its chip has no wheel override',
      'The fork length of 170 does not change by the same amount on every size, so its chip has no fork length change',
    ]);
  });

  it('warns about every failed variant first', () => {
    const f = fieldsFromVariant(answer([{ label: 'A' }, { label: 'B', status: 'failed' }]), 0);
    expect(f.warnings[0]).toBe("The geometry of B could not be reconciled, so check it against the brand's chart");
  });

  it('throws on answers that cannot be read as a bike', () => {
    const r = answer([{ label: 'A' }, { label: 'B' }]);
    expect(() => fieldsFromVariant(r, 2)).toThrow('The import has no variant 2');
    expect(() => fieldsFromVariant(answer([{ label: 'A', sizes: [] }]), 0)).toThrow('The variant A has no sizes');
    const fewer = { ...r, published: { ...r.published, variants: r.published.variants.slice(0, 1) } };
    expect(() => fieldsFromVariant(fewer, 0)).toThrow('The fit and the published geometry have different variants');
    const renamed = { ...r, published: { ...r.published, variants: [r.published.variants[0]!, { label: 'C', setting: {} }] } };
    expect(() => fieldsFromVariant(renamed, 0)).toThrow('The fit and the published geometry disagree on variant 1');
  });
});

describe('certainty summary', () => {
  const reachOutlier = (residual: number) => ({ measurement: 'reach', raw: '455', residual, outlier: true });

  it('reports a reach outlier on the only two sizes as one line with the median, and drops its reasons', () => {
    const r = answer([
      {
        label: 'A',
        sizes: [
          { size: 'S', certainty: 80, observations: [reachOutlier(6)], reasons: ["reach '455' does not reconcile with stack"] },
          { size: 'M', certainty: 85, observations: [reachOutlier(8)], reasons: ["reach '455' does not reconcile (8 mm)"] },
        ],
      },
    ]);
    const s = certaintySummary(r, 0);
    expect(s).toEqual({ ok: true, certainty: 83, lines: ['Reach is ~7 mm longer than printed on every size'], warnings: [] });
  });

  it.each([
    [[-6, -8], 'reach', 'Reach is ~7 mm shorter than printed on every size'],
    [[3, -2], 'reach', 'Reach disagrees with the printed value on every size'],
    [[1.25, null], 'headTubeAngle', 'Head Tube Angle is ~1.3° more than printed on S'],
    [[null, -0.5], 'seatTubeAngleEffective', 'Seat Tube Angle Eff. is ~0.5° less than printed on M'],
    [[-4, null], 'bbDropRear', 'BB Drop Rear is ~4 mm shorter than printed on S'],
  ])('residuals %j of %s', (residuals, measurement, line) => {
    const sizes = ['S', 'M'].map((size, i) => ({
      size,
      observations: residuals[i] === null ? [] : [{ measurement, raw: '1', residual: residuals[i]!, outlier: true }],
    }));
    const s = certaintySummary(answer([{ label: 'A', sizes }]), 0);
    expect(s.ok && s.lines).toEqual([line]);
  });

  it('lists each size its own reasons, then the shared ones, then the build warnings; "Consistent" when nothing is left', () => {
    const r = answer([
      {
        label: 'A',
        sizes: [
          { size: 'S', reasons: ['stack assumed', 'wheelbase rounded'], headTubeLength: null },
          { size: 'M', reasons: ['wheelbase rounded'] },
        ],
      },
    ]);
    const s = certaintySummary(r, 0);
    expect(s.ok && s.lines).toEqual([
      'S: stack assumed',
      'wheelbase rounded',
      expect.stringMatching(/^The page does not publish the head tube length of S,/),
    ]);
    const quiet = certaintySummary(answer(), 0);
    expect(quiet.ok && quiet.lines).toEqual(['Consistent']);
  });

  it('answers the unbuildable line when the variant cannot be built', () => {
    const s = certaintySummary(answer([{ label: 'A', sizes: [] }]), 0);
    expect(s.ok).toBe(false);
    expect(s.lines).toEqual(["This setting can't be built into a bike; import again or choose another setting."]);
  });

  it('collects import and fit notes, leaving out empty sections', () => {
    const r = answer([{ label: 'A', notes: ['assumed 4 mm lower cup'] }], {
      notes: 'Read from the table',
      published: { variants: [{ label: 'A', setting: {} }], pageIssues: ['two tables'], extractionDoubts: [] },
    });
    expect(noteSections(r, 0)).toEqual([
      { title: 'Import notes', lines: ['Read from the table', 'two tables'] },
      { title: 'Fit notes', lines: ['assumed 4 mm lower cup'] },
    ]);
    expect(noteSections(answer(), 0)).toEqual([]);
  });

  it('refuses answers that do not match the schema', () => {
    for (const bad of [{}, { fit: { variants: [] }, published: { variants: [] } }, 'text', null]) {
      expect(geometryImportResponseSchema.safeParse(bad).success).toBe(false);
    }
  });
});

describe('import error texts', () => {
  it.each([
    ['import-no-geometry', 'image', 'No geometry table was found in that image.', 'area', true],
    ['import-extract-failed', 'image', 'The geometry in that image could not be read.', 'area', true],
    ['import-no-geometry', 'url', 'No geometry table was found on that page.', 'area', true],
    ['import-timed-out', 'url', 'The import took too long to finish.', 'area', true],
    ['import-extract-failed', 'url', 'The geometry on that page could not be read.', 'area', true],
    ['import-fetch-failed', 'url', 'That page could not be fetched.', 'area', true],
    ['import-timed-out', 'image', 'The import failed. Please try again.', 'area', false],
    ['import-page-not-found', 'url', 'That page could not be found.', 'address', false],
    ['import-invalid-url', 'url', 'Enter an https address.', 'address', false],
    ['import-not-configured', 'url', 'Importing is not available right now.', 'area', false],
    ['import-rate-limited', 'image', 'Too many imports. Try again in a minute.', 'area', false],
    ['invalid-auth-token', 'url', 'You are signed out. Sign in again to import.', 'area', false],
    ['email-not-verified', 'url', 'Verify your email address before importing.', 'area', false],
    ['body-too-large', 'image', 'That image is too large. Try a smaller screenshot.', 'area', false],
    [null, 'url', 'The import failed. Please try again.', 'area', false],
  ] as const)('%s from %s', (code, source, text, place, offerScreenshot) => {
    expect(importErrorText(code, source)).toEqual({ text, place, offerScreenshot });
  });
});

describe('pastes', () => {
  const png = new File([new Uint8Array([1])], 'shot.png', { type: 'image/png' });
  const base = { importing: false, intoOtherField: false, files: [] as File[], text: '', resultShown: false };

  it.each([
    ['https://bikes.example.com/geo', true],
    ['HTTP://example.com', true],
    ['https:///path', false],
    ['https://?q', false],
    ['https://example.com/a b', false],
    ['ftp://example.com', false],
    ['example.com', false],
  ])('%s is a web address: %s', (text, yes) => expect(isWebAddress(text)).toBe(yes));

  it('puts an address in the field, starting over when a result is shown', () => {
    expect(pasteAction({ ...base, text: ' https://a.example.com/x ' })).toEqual({ kind: 'address', url: 'https://a.example.com/x', startOver: false });
    expect(pasteAction({ ...base, text: 'https://a.example.com', resultShown: true })).toEqual({ kind: 'address', url: 'https://a.example.com', startOver: true });
  });

  it('leaves text in another field alone, imports an image, and ignores everything while importing', () => {
    expect(pasteAction({ ...base, intoOtherField: true, text: 'https://a.example.com' })).toEqual({ kind: 'ignore' });
    expect(pasteAction({ ...base, intoOtherField: true, text: 'Example Bikes' })).toEqual({ kind: 'ignore' });
    expect(pasteAction({ ...base, text: 'just words' })).toEqual({ kind: 'ignore' });
    expect(pasteAction({ ...base, files: [png] })).toEqual({ kind: 'image', file: png });
    expect(pasteAction({ ...base, importing: true, files: [png] })).toEqual({ kind: 'ignore' });
  });
});

describe('layout templates', () => {
  const noAxle = { rearAxle: () => null };

  it('holds twelve templates with the default among them', () => {
    expect(LAYOUT_TEMPLATES).toHaveLength(12);
    expect(LAYOUT_TEMPLATES.map((t) => t.name)).toContain(DEFAULT_TEMPLATE_NAME);
  });

  it('lays Single Pivot and the default template onto a bike', () => {
    const single = createDefaultBike();
    applyTemplate(single, templateNamed('Single Pivot'), noAxle);
    expect(single.solverInfo).toMatchObject({ linkageType: 0, wheelAttachedTo: 1, shock1AttachedTo: 0, shock2AttachedTo: 1, shockStroke: 45, shockMirror: true, shockFlip: false });
    expect(single.points[2]).toEqual([180.3, 257]);
    expect(single.points[4]).toEqual([35, 89.5]);

    const bike = createDefaultBike();
    const t = templateNamed(DEFAULT_TEMPLATE_NAME);
    Object.assign(bike.solverInfo, t.solverInfo);
    expect(bike.solverInfo.linkageType).toBe(1);
    applyTemplate(bike, t, noAxle);
    expect(bike.points[4]).toEqual([-8.9, 64.5]);
    expect(bike.solverInfo).toMatchObject({ link4AttachedTo: 0, link5AttachedTo: 0, sliderRef: 0 });
  });

  it('puts rear-axle points on the computed axle and sets the six-bar and slider codes', () => {
    const split = createDefaultBike();
    applyTemplate(split, templateNamed('Split Pivot'), { rearAxle: () => [-435.5, 15] });
    expect(split.points[5]).toEqual([-435.5, 15]);
    const rocker = createDefaultBike();
    applyTemplate(rocker, templateNamed('Six Bar Rocker'), noAxle);
    expect(rocker.solverInfo).toMatchObject({ linkageType: 2, wheelAttachedTo: 5, link4AttachedTo: 1, link5AttachedTo: 3 });
    const slider = createDefaultBike();
    applyTemplate(slider, templateNamed('Slider'), noAxle);
    expect(slider.solverInfo.sliderRef).toBe(2);
  });
});

describe('seat angle fit', () => {
  function rocker(sizes = 1): BikeDefinition {
    const bike = createDefaultBike();
    for (const row of Object.values(bike.geometry) as (string | number)[][]) while (row.length < sizes) row.push(row[0]!);
    bike.outline.sizes = Array.from({ length: sizes }, () => ({}));
    const t = templateNamed(DEFAULT_TEMPLATE_NAME);
    Object.assign(bike.solverInfo, t.solverInfo);
    for (const [i, p] of Object.entries(t.points)) bike.points[Number(i)] = [p[0], p[1]];
    return bike;
  }

  it('slackens the angle until the tube clears the pivot by the clearance', () => {
    const bike = rocker();
    bike.geometry.sta_act = [85];
    const pivot = bike.points[7]!;
    const c = seatTubePivotClearance(bike, 7);
    expect(c).toBe(38 / 2 + 24 / 2 + 5);
    const exact = fittedSeatAngle(bike, 0, pivot, c);
    expect(seatTubeClearance(bike, 0, exact, pivot) - c).toBeCloseTo(0, 2);
    expect(Math.abs(seatTubeClearance(bike, 0, exact, pivot) - c)).toBeLessThan(0.01);
    fitSeatAngles(bike, 7);
    expect(bike.geometry.sta_act[0]).toBe(Math.round(exact * 100) / 100);
    expect(bike.geometry.sta_act[0]).toBeLessThan(85);
  });

  it('never raises an angle and keeps published ones', () => {
    const bike = rocker(3);
    bike.geometry.sta_act = [40, 85, 85];
    fitSeatAngles(bike, 7, [false, false, true]);
    expect(bike.geometry.sta_act[0]).toBe(40);
    expect(bike.geometry.sta_act[1]).toBeLessThan(85);
    expect(bike.geometry.sta_act[2]).toBe(85);
  });

  it('throws when the BB is not on the frame', () => {
    const bike = rocker();
    bike.solverInfo.bbAttachedTo = 1;
    expect(() => fitSeatAngles(bike, 7)).toThrow('A layout template expects the BB on the frame');
  });
});

describe('image size for import', () => {
  it.each([
    [4000, 3000, 2048, 1536],
    [3000, 4000, 1536, 2048],
    [1200, 800, 1200, 800],
    [100000, 10, 2048, 1],
    [2048, 2048, 2048, 2048],
  ])('%i × %i is drawn at %i × %i', (w, h, ew, eh) => expect(fittedSize(w, h)).toEqual({ width: ew, height: eh }));
});

describe('every template gives a bike the solver can solve', () => {
  beforeAll(async () => {
    setSolverLogger({ emit: vi.fn() });
    await initEngine();
  });

  it.each(LAYOUT_TEMPLATES.map((t) => [t.name]))('%s', (name) => {
    const bike = createDefaultBike();
    const rearAxle = (b: BikeDefinition) => {
      const p = solverFacade.computeGeometry(b).rearWheelPoint as [number, number];
      return [p[0], p[1]] as [number, number];
    };
    applyTemplate(bike, templateNamed(name), { rearAxle });
    const opened = readBike(structuredClone(bike));
    createRecomputeSteps().deriveBike(opened);
    const outcome = solveSafely(opened, 'Create bike');
    expect(outcome.ok ? 'solved' : outcome.failure).toBe('solved');
  });
});
