import { readFileSync } from 'node:fs';
import { beforeAll, describe, expect, it } from 'vitest';
import { loadPivraxModule, type PivraxModule } from './module';
import {
  chainLinksInUse,
  clientSolveResultSchema,
  drivetrainReportSchema,
  NON_CURVE_KEYS,
  recommendedChainLinks,
} from './result';

const FIXTURES = 'pivrax/tests/fixtures';
const sixBar = () => JSON.parse(readFileSync(`${FIXTURES}/bikes/six-bar.json`, 'utf8')) as Record<string, any>;

const report = (patch: Record<string, unknown> = {}, drop: string[] = []) => {
  const r: Record<string, unknown> = {
    family: 'shimano-12',
    chainLinksUsed: 118,
    sizedLinks: 118,
    linkOffsetBySize: [0, 2],
    requiresTwoChains: false,
    bAngleDeg: -1.7,
    fitIssue: null,
    chainTooShort: null,
    chainPathValid: true,
    checks: [
      { id: 'minChainstay', value: 435.1, limit: 420, comparison: 'atLeast', pass: true, severity: 'error', source: 'Shimano Tech Info C-013' },
      { id: 'derailleurFit', value: null, limit: null, comparison: null, pass: null, severity: 'warning', source: 'Kinetrix derailleur model' },
    ],
    ...patch,
  };
  for (const k of drop) delete r[k];
  return r;
};

describe('ClientSolveResult schema on engine answers', () => {
  let m: PivraxModule;
  beforeAll(async () => {
    m = await loadPivraxModule();
  });

  it('reads a six-bar solve with its drivetrain report, keys in the engine order', () => {
    const raw = JSON.parse(m.solve_bike(JSON.stringify(sixBar()))) as Record<string, unknown>;
    const keys = Object.keys(clientSolveResultSchema.shape).filter((k) => k !== 'solvedCassette');
    // The answer's status ends it; the schema leaves it out of the result.
    expect(Object.keys(raw)).toEqual([...keys, 'status']);
    const parsed = clientSolveResultSchema.parse(raw);
    expect(parsed.d_shock.length).toBeGreaterThan(50);
    expect(parsed.antisquat_by_cog).toHaveLength(12);
    expect(parsed.drivetrain?.family).toBe('shimano-12');
    expect(parsed.drivetrain?.linkOffsetBySize).toEqual([0, 2]);
    expect(recommendedChainLinks(parsed.drivetrain)).toBe(parsed.drivetrain?.sizedLinks);
  });

  it('accepts null wherever the engine writes a non-finite number', () => {
    // A square edge higher than the whole tyre has no leverage: null throughout.
    const bike = sixBar();
    bike.solverInfo.bumpHeight = 800;
    const raw = JSON.parse(m.solve_bike(JSON.stringify(bike))) as Record<string, unknown[]>;
    expect(raw.leverage_bump?.every((v) => v === null)).toBe(true);
    const parsed = clientSolveResultSchema.parse(raw);
    expect(Number.isNaN(parsed.leverage_bump[0])).toBe(true);
    expect(Number.isNaN(parsed.leverage_diff[0])).toBe(true);
  });

  const presets = (JSON.parse(readFileSync('web/bike/catalogues/data/derailleurs.json', 'utf8')) as { presets: any[] })
    .presets;
  const variants: [string, (b: Record<string, any>) => void][] = [
    ...presets.map((p): [string, (b: Record<string, any>) => void] => [
      `derailleur ${String(p.presetId)}`,
      (b) => {
        b.drivetrainInfo.derailleur = p;
      },
    ]),
    ['upper and lower idlers touching', (b) => {
      b.solverInfo.usesIdler = 1;
      b.solverInfo.usesLowerIdler = 1;
      b.drivetrainInfo.lowerIdlerSize = 14;
      b.points[16] = [-60, 110];
    }],
    ['a locked chain far too short', (b) => {
      b.drivetrainInfo.chainLinks = 96;
    }],
    ['a locked chain far too long', (b) => {
      b.drivetrainInfo.chainLinks = 160;
    }],
    ['one cog', (b) => {
      b.drivetrainInfo.cassetteSize = [42];
    }],
    ['no derailleur', (b) => {
      b.drivetrainInfo.derailleur = null;
    }],
  ];

  it.each(variants)('reads the answer for %s', (_name, edit) => {
    const bike = sixBar();
    edit(bike);
    const raw = JSON.parse(m.solve_bike(JSON.stringify(bike))) as Record<string, unknown>;
    expect(raw).toHaveProperty('d_shock');
    const r = clientSolveResultSchema.safeParse(raw);
    expect(r.success, r.error?.message).toBe(true);
  });

  it('accepts every solved answer kept for the engine agreement', () => {
    const manifest = JSON.parse(readFileSync(`${FIXTURES}/agreement.json`, 'utf8')) as { name: string; op: string }[];
    let solved = 0;
    for (const e of manifest.filter((x) => x.op === 'solve_bike' || x.op === 'solve')) {
      const answer = JSON.parse(readFileSync(`${FIXTURES}/answers/${e.name}.json`, 'utf8')) as Record<string, unknown>;
      if ('error' in answer || 'result' in answer) continue;
      const r = clientSolveResultSchema.safeParse(answer);
      expect(r.success, `${e.name}: ${r.error?.message}`).toBe(true);
      solved++;
    }
    expect(solved).toBeGreaterThanOrEqual(2);
  });
});

describe('DrivetrainReport schema', () => {
  it('fills the optional keys with their defaults', () => {
    const r = drivetrainReportSchema.parse(report({}, ['sizedLinks', 'chainTooShort', 'linkOffsetBySize', 'chainPathValid']));
    expect(r.sizedLinks).toBeNull();
    expect(r.chainTooShort).toBeNull();
    expect(r.linkOffsetBySize).toEqual([]);
    expect(r.chainPathValid).toBe(true);
  });

  it.each([
    ['a fit issue in state "ok"', { fitIssue: { state: 'ok', gear: 1, at: 'sag', travelMm: 10 } }],
    ['a fit issue in gear 0', { fitIssue: { state: 'slack', gear: 0, at: 'sag', travelMm: 10 } }],
    ['a fractional chain length', { chainLinksUsed: 117.5 }],
    ['an unknown check', { checks: [{ id: 'other', value: 1, limit: 1, comparison: null, pass: true, severity: 'error', source: '' }] }],
  ])('refuses %s', (_name, patch) => {
    expect(drivetrainReportSchema.safeParse(report(patch)).success).toBe(false);
  });

  it('keeps an unjudged check as null and reads a fit issue', () => {
    const r = drivetrainReportSchema.parse(
      report({ fitIssue: { state: 'bottomedOut', gear: 1, at: 'bottomOut', travelMm: 150 }, chainTooShort: { cogTeeth: 51 } }),
    );
    expect(r.checks[1]?.pass).toBeNull();
    expect(r.fitIssue?.at).toBe('bottomOut');
    expect(r.chainTooShort?.cogTeeth).toBe(51);
  });
});

describe('result lists and chain lengths', () => {
  const result = (drop: string[]) => {
    const base: Record<string, unknown> = {};
    for (const k of Object.keys(clientSolveResultSchema.shape)) {
      if (!(NON_CURVE_KEYS as readonly string[]).includes(k)) base[k] = [0, 1];
    }
    base.forces = [[0], [1]];
    for (const k of drop) delete base[k];
    return base;
  };

  it('defaults the per-cog lists, report and lists; pedal_kickback_s may be absent', () => {
    const r = clientSolveResultSchema.parse(result(['pedal_kickback_s']));
    expect(r.antisquat_by_cog).toEqual([]);
    expect(r.drivetrain).toBeNull();
    expect(r.invalidAttachments).toEqual([]);
    expect(r.sprocketClearance).toEqual([]);
    expect(r.pedal_kickback_s).toBeUndefined();
  });

  it('refuses a missing curve, an unknown fallback and a negative clearance row', () => {
    expect(clientSolveResultSchema.safeParse(result(['leverage'])).success).toBe(false);
    expect(clientSolveResultSchema.safeParse({ ...result([]), invalidAttachments: ['wheel'] }).success).toBe(false);
    expect(
      clientSolveResultSchema.safeParse({ ...result([]), sprocketClearance: [{ issue: 'idlersOverlap', rows: [[-1, 2]] }] })
        .success,
    ).toBe(false);
  });

  it('reads the chain length in use from the report, else from the selected size', () => {
    const bike = { geometry: { chainLinks: [116, 0] }, selectedSize: 0 } as never;
    const parsed = drivetrainReportSchema.parse(report({ chainLinksUsed: 120 }));
    expect(chainLinksInUse(parsed, bike)).toBe(120);
    expect(chainLinksInUse(null, bike)).toBe(116);
    expect(chainLinksInUse(null, { geometry: { chainLinks: [116, 0] }, selectedSize: 1 } as never)).toBeNull();
    expect(recommendedChainLinks(null)).toBeNull();
  });
});
