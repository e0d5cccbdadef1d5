// The WebAssembly build answers the fixture calls as the native build does:
// same keys, same structure, numbers within 1e-9 relative (the two maths
// libraries may differ in the last bit). The native answers are kept under
// pivrax/tests/fixtures/answers and checked by the engine's own tests.
import { readFileSync } from 'node:fs';
import { beforeAll, describe, expect, it } from 'vitest';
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

/** The first difference between two answers, or null when they agree. */
function difference(a: unknown, b: unknown, path = '$'): string | null {
  if (typeof a === 'number' && typeof b === 'number') {
    if (a === b) return null;
    const scale = Math.max(Math.abs(a), Math.abs(b));
    return Math.abs(a - b) <= 1e-9 * scale ? null : `${path}: ${a} != ${b}`;
  }
  if (Array.isArray(a) && Array.isArray(b)) {
    if (a.length !== b.length) return `${path}: length ${a.length} != ${b.length}`;
    for (let i = 0; i < a.length; i++) {
      const d = difference(a[i], b[i], `${path}[${i}]`);
      if (d) return d;
    }
    return null;
  }
  if (a && b && typeof a === 'object' && typeof b === 'object' && !Array.isArray(a) && !Array.isArray(b)) {
    const ka = Object.keys(a);
    const kb = Object.keys(b);
    if (ka.join(',') !== kb.join(',')) return `${path}: keys ${ka.join(',')} != ${kb.join(',')}`;
    for (const k of ka) {
      const d = difference((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k], `${path}.${k}`);
      if (d) return d;
    }
    return null;
  }
  return Object.is(a, b) ? null : `${path}: ${JSON.stringify(a)} != ${JSON.stringify(b)}`;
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
    expect(difference(run(m, entry), kept)).toBeNull();
  });

  it('tells differing answers apart', () => {
    expect(difference({ a: [1, 2] }, { a: [1, 2 + 1e-12] })).toBeNull();
    expect(difference({ a: [1, 2] }, { a: [1, 2.001] })).toBe('$.a[1]: 2 != 2.001');
    expect(difference({ a: 1, b: 2 }, { b: 2, a: 1 })).toBe('$: keys a,b != b,a');
    expect(difference([null], [0])).toBe('$[0]: null != 0');
  });
});
