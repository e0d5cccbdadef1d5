// The WebAssembly build answers the fixture calls as the native build does:
// same keys, same structure, numbers within 1e-9 relative (the two maths
// libraries may differ in the last bit). The native answers are kept under
// pivrax/tests/fixtures/answers and checked by the engine's own tests.
import { readFileSync } from 'node:fs';
import { beforeAll, describe, expect, it } from 'vitest';
import { answerDifference } from '@/shared/testing';
import { loadPivraxModule, type PivraxModule } from './module';

const FIXTURES = 'pivrax/tests/fixtures';

interface Entry {
  name: string;
  op: string;
  args: (string | number)[];
}

const manifest = JSON.parse(readFileSync(`${FIXTURES}/agreement.json`, 'utf8')) as Entry[];
const text = (arg: string | number | undefined) => readFileSync(`${FIXTURES}/${String(arg)}`, 'utf8');
const num = (arg: string | number | undefined) => Number(arg);

function run(m: PivraxModule, { op, args: a }: Entry): unknown {
  switch (op) {
    case 'solve_bike':
      return JSON.parse(m.solve_bike(text(a[0])));
    case 'solve':
      return JSON.parse(m.solve(text(a[0])));
    case 'solve_chip':
      return JSON.parse(m.solve_chip(text(a[0])));
    case 'compute_geometry':
      return JSON.parse(m.compute_geometry(text(a[0])));
    case 'solve_sweep':
      return Array.from(m.solve_sweep(text(a[0]), num(a[1])), (v) => (Number.isFinite(v) ? v : null));
    case 'drivetrain_pose':
      return JSON.parse(m.drivetrain_pose(text(a[0]), text(a[1]), text(a[2]), num(a[3]), num(a[4]), num(a[5])));
    case 'pitch_radius':
      return m.pitch_radius(num(a[0]));
    case 'drivetrain_shock_sag':
      return m.drivetrain_shock_sag();
    default:
      throw new Error(`unknown operation ${op}`);
  }
}

describe('native and WebAssembly answers', () => {
  let m: PivraxModule;
  beforeAll(async () => {
    m = await loadPivraxModule();
  });

  it('has fixture calls for every exported operation', () => {
    const ops = new Set(manifest.map((e) => e.op));
    for (const op of ['solve_bike', 'solve', 'solve_chip', 'compute_geometry', 'solve_sweep', 'drivetrain_pose',
      'drivetrain_shock_sag', 'pitch_radius']) {
      expect(ops).toContain(op);
    }
  });

  it.each(manifest.map((e) => [e.name, e] as const))('%s', (_name, entry) => {
    const kept = JSON.parse(text(`answers/${entry.name}.json`)) as unknown;
    expect(answerDifference(run(m, entry), kept)).toBeNull();
  });
});
