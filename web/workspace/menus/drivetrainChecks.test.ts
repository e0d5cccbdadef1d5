import { describe, expect, it } from 'vitest';
import type { DrivetrainCheck, DrivetrainReport } from '@/bike/solver/result';
import { checkRows, checkValueText, checkVerdict, drivetrainStatus, statusTooltip } from './drivetrainChecks';
import { createPictureLoader, isPictureAddress, pictureNumber } from './pictureSource';

type Id = DrivetrainCheck['id'];

function check(id: Id, over: Partial<DrivetrainCheck> = {}): DrivetrainCheck {
  return { id, value: null, limit: null, comparison: null, pass: true, severity: 'error', source: 'src', ...over };
}

function report(checks: DrivetrainCheck[], over: Partial<DrivetrainReport> = {}): DrivetrainReport {
  return {
    family: 'sram-eagle',
    chainLinksUsed: 118,
    sizedLinks: 118,
    linkOffsetBySize: [],
    requiresTwoChains: false,
    bAngleDeg: 0,
    fitIssue: null,
    chainTooShort: null,
    chainPathValid: true,
    checks,
    ...over,
  };
}

const passing = () => [
  check('minChainstay', { value: 435.11, limit: 425, comparison: 'atLeast' }),
  check('maxCog', { value: 52, limit: 52, comparison: 'atMost' }),
  check('derailleurFit', { severity: 'warning' }),
];

describe('overall status and tooltip', () => {
  it.each<[string, DrivetrainReport, 'pass' | 'warning' | 'error', string]>([
    [
      'only a warning-severity chain growth fails, and two chains are needed',
      report([...passing(), check('chainGrowth', { value: 60, limit: 54, comparison: 'atMost', pass: false, severity: 'warning' })], {
        requiresTwoChains: true,
      }),
      'warning',
      'Drivetrain checks: Chain growth failed; this length needs two chains',
    ],
    ['only two chains are needed', report(passing(), { requiresTwoChains: true }), 'warning', 'Drivetrain checks: this length needs two chains'],
    [
      'two warnings fail',
      report([check('maxCog', { pass: false, severity: 'warning' }), check('derailleurFit', { pass: false, severity: 'warning' })]),
      'warning',
      'Drivetrain checks: Largest cog failed; Derailleur fit failed',
    ],
    [
      'an error fails (whichever check, beside a warning)',
      report([check('chart', { value: 440, pass: false }), check('derailleurFit', { pass: false, severity: 'warning' })], { requiresTwoChains: true }),
      'error',
      'Drivetrain checks: a manufacturer check failed',
    ],
    ['all pass', report(passing()), 'pass', 'Drivetrain checks: all passed'],
    ['all pass but one is not applicable', report([...passing(), check('chart', { pass: null })]), 'pass', 'Drivetrain checks: all passed or N/A'],
    ['no checks at all', report([]), 'pass', 'Drivetrain checks: all passed'],
  ])('%s', (_, r, status, tooltip) => {
    expect(drivetrainStatus(r)).toBe(status);
    expect(statusTooltip(r)).toBe(tooltip);
  });

  it.each<[Partial<DrivetrainCheck>, string]>([
    [{ pass: null }, 'N/A'],
    [{ pass: null, severity: 'warning' }, 'N/A'],
    [{ pass: true }, 'Pass'],
    [{ pass: false, severity: 'warning' }, 'Warn'],
    [{ pass: false, severity: 'error' }, 'Fail'],
  ])('verdict of %o is %s', (over, verdict) => {
    expect(checkVerdict(check('maxCog', over))).toBe(verdict);
  });
});

describe('value column', () => {
  it.each<[string, DrivetrainCheck, string]>([
    ['capacity at its limit', check('capacity', { value: 41, limit: 41, comparison: 'atMost' }), '41T, at most 41T'],
    ['chain growth to one decimal', check('chainGrowth', { value: 12.345, limit: 54, comparison: 'atMost' }), '12.3 mm, at most 54 mm'],
    ['chainstay at least', check('minChainstay', { value: 435.1149, limit: 420, comparison: 'atLeast' }), '435.1 mm, at least 420 mm'],
    ['a T-type cog needs exactly', check('maxCog', { value: 50, limit: 52, comparison: 'exactly', pass: false }), '50T, needs exactly 52T'],
    ['no value, no comparison', check('minChainstay', { value: null, pass: null }), '-'],
    ['a value without a comparison', check('chainGrowth', { value: 7 }), '7 mm'],
    ['chart not judged', check('chart', { value: null, pass: null }), '-'],
    ['inside the chart', check('chart', { value: 440, pass: true }), 'Inside chart'],
    ['outside the chart', check('chart', { value: 500, pass: false }), 'Outside chart'],
    ['derailleur fits', check('derailleurFit', { pass: true, severity: 'warning' }), 'Chain fits'],
    ['derailleur fit not judged', check('derailleurFit', { pass: null, severity: 'warning' }), '-'],
  ])('%s: %s', (_, c, text) => {
    expect(checkValueText(c, { fitIssue: null })).toBe(text);
  });

  type Issue = NonNullable<DrivetrainReport['fitIssue']>;
  it.each<[Issue, string]>([
    [{ state: 'bottomedOut', gear: 1, at: 'bottomOut', travelMm: 150 }, 'Chain too short, gear 1 at bottom-out'],
    [{ state: 'pulleyOnCog', gear: 3, at: 'topOut', travelMm: 0 }, 'Upper pulley on cog, gear 3 at top-out'],
    [{ state: 'slack', gear: 12, at: 'sag', travelMm: 45.2 }, 'Chain too long, gear 12 at sag'],
    [{ state: 'unbuildable', gear: 2, at: 'travel', travelMm: 87.5 }, 'Chain cannot be routed, gear 2 at 88mm travel'],
  ])('derailleur fit issue %o', (fitIssue, text) => {
    expect(checkValueText(check('derailleurFit', { pass: false, severity: 'warning' }), { fitIssue })).toBe(text);
  });

  it('lists every check of a report in its order with label, source and verdict', () => {
    const ids: Id[] = ['minChainstay', 'chainGrowth', 'maxCog', 'capacity', 'chart', 'derailleurFit'];
    const rows = checkRows(report(ids.map((id) => check(id, { source: `${id} source` }))));
    expect(rows.map((r) => [r.label, r.source, r.verdict])).toEqual([
      ['Min chainstay', 'minChainstay source', 'Pass'],
      ['Chain growth', 'chainGrowth source', 'Pass'],
      ['Largest cog', 'maxCog source', 'Pass'],
      ['Derailleur capacity', 'capacity source', 'Pass'],
      ['T-Type chain chart', 'chart source', 'Pass'],
      ['Derailleur fit', 'derailleurFit source', 'Pass'],
    ]);
  });
});

describe('picture addresses and numbers', () => {
  it.each<[string, boolean]>([
    ['https://example.com/bike.png', true],
    ['  http://127.0.0.1:8080/a.jpg ', true],
    ['data:image/png;base64,iVBORw0KGgo=', true],
    ['blob:http://localhost/0b6a-11', true],
    ['file:///home/me/bike.png', false],
    ['javascript:alert(1)', false],
    ['ftp://example.com/bike.png', false],
    ['/images/bike.png', false],
    ['bike.png', false],
    ['', false],
  ])('%s → %s', (text, allowed) => {
    expect(isPictureAddress(text)).toBe(allowed);
  });

  it.each<[string, number]>([
    ['1.25', 1.25],
    ['-90', -90],
    ['2e-1', 0.2],
    ['abc', 0],
    ['', 0],
    ['Infinity', 0],
  ])('%s reads as %s', (text, n) => {
    expect(pictureNumber(text)).toBe(n);
  });
});

describe('picture loader', () => {
  it('refuses other schemes without loading, refuses what does not decode, and lets only the latest load answer', async () => {
    const asked: string[] = [];
    const pending = new Map<string, { ok: () => void; fail: () => void }>();
    const image = (src: string) => ({ src }) as unknown as HTMLImageElement;
    const loader = createPictureLoader(
      (src) =>
        new Promise((resolve, reject) => {
          asked.push(src);
          pending.set(src, { ok: () => resolve(image(src)), fail: () => reject(new Error('not an image')) });
        }),
    );
    expect(await loader.fromAddress('file:///etc/passwd')).toEqual({ kind: 'refused' });
    expect(asked).toEqual([]);

    const notImage = loader.fromAddress('https://a.test/page.html');
    pending.get('https://a.test/page.html')!.fail();
    expect(await notImage).toEqual({ kind: 'refused' });

    const slow = loader.fromAddress('https://a.test/slow.png');
    const fast = loader.fromAddress('https://a.test/fast.png');
    pending.get('https://a.test/fast.png')!.ok();
    pending.get('https://a.test/slow.png')!.ok();
    expect(await fast).toEqual({ kind: 'loaded', image: image('https://a.test/fast.png') });
    expect(await slow).toEqual({ kind: 'stale' });
  });
});
