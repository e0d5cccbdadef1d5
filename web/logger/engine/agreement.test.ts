// The WebAssembly build answers the kept calls on the generated recording as
// the native build does: same keys, same structure, numbers within 1e-9
// relative (the two maths libraries may differ in the last bit). The native
// answers are kept under sondrel/tests/fixtures/answers and checked by the
// engine's own tests.
import { readFileSync } from 'node:fs';
import createSondrel, { type DaqHandle, type SondrelModule } from '@engines/sondrel';
import { beforeAll, describe, expect, it } from 'vitest';

const FIXTURES = 'sondrel/tests/fixtures';

type Arg = string | number | null;

interface Call {
  name: string;
  op: string;
  args: Arg[];
}

interface Manifest {
  recording: { file: string; adcBits: number; fallbackRateHz: number; chunkBytes: number };
  calls: Call[];
}

const manifest = JSON.parse(readFileSync(`${FIXTURES}/agreement.json`, 'utf8')) as Manifest;

/** A number argument; null stands for NaN, which JSON cannot write. */
const num = (arg: Arg | undefined) => (arg === null ? NaN : Number(arg));
const text = (arg: Arg | undefined) => String(arg);
const list = (values: Float32Array | Float64Array) => Array.from(values, (v) => (Number.isFinite(v) ? v : null));

function run(m: SondrelModule, h: DaqHandle, { op, args: a }: Call): unknown {
  switch (op) {
    case 'finish':
      return JSON.parse(m.daq_finish(h));
    case 'duration':
      return m.daq_duration(h);
    case 'flags':
      return list(m.daq_flags(h));
    case 'process':
      return JSON.parse(m.daq_process(h, text(a[0]), text(a[1])));
    case 'series':
      return list(m.daq_series(h, text(a[0]), num(a[1]), num(a[2]), num(a[3]), text(a[4])));
    case 'scatter':
      return list(m.daq_scatter(h, text(a[0]), text(a[1]), num(a[2]), num(a[3]), num(a[4])));
    case 'analysis':
      return JSON.parse(m.daq_analysis(h, num(a[0]), num(a[1])));
    case 'channel_histogram':
      return JSON.parse(m.daq_channel_histogram(h, text(a[0]), num(a[1]), num(a[2]), num(a[3]), num(a[4]), num(a[5])));
    case 'channel_stats':
      return JSON.parse(m.daq_channel_stats(h, text(a[0]), num(a[1]), num(a[2])));
    case 'spectrum':
      return JSON.parse(m.daq_spectrum(h, text(a[0]), num(a[1]), num(a[2]), num(a[3])));
    case 'transmissibility':
      return JSON.parse(m.daq_transmissibility(h, text(a[0]), num(a[1]), num(a[2]), num(a[3])));
    case 'position_at':
      return list(m.daq_position_at(h, num(a[0])));
    case 'time_near':
      return list(m.daq_time_near(h, num(a[0]), num(a[1]), num(a[2])));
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

describe('native and WebAssembly answers on one recording', () => {
  const answers = new Map<string, unknown>();

  // The calls run in the manifest's order on one session: finish, then
  // queries before and after processing.
  beforeAll(async () => {
    const m = await createSondrel();
    const { file, adcBits, fallbackRateHz, chunkBytes } = manifest.recording;
    const bytes = new Uint8Array(readFileSync(`${FIXTURES}/${file}`));
    const h = m.daq_new(adcBits, fallbackRateHz);
    for (let pos = 0; pos < bytes.length; pos += chunkBytes) m.daq_push(h, bytes.subarray(pos, pos + chunkBytes));
    for (const call of manifest.calls) answers.set(call.name, run(m, h, call));
    m.daq_free(h);
  });

  it('has calls for every operation of a session', () => {
    const ops = new Set(manifest.calls.map((c) => c.op));
    for (const op of ['finish', 'duration', 'flags', 'process', 'series', 'scatter', 'analysis', 'channel_histogram',
      'channel_stats', 'spectrum', 'transmissibility', 'position_at', 'time_near']) {
      expect(ops).toContain(op);
    }
  });

  it.each(manifest.calls.map((c) => [c.name] as const))('%s', (name) => {
    const kept = JSON.parse(readFileSync(`${FIXTURES}/answers/${name}.json`, 'utf8')) as unknown;
    expect(difference(answers.get(name), kept)).toBeNull();
  });

  it('tells differing answers apart', () => {
    expect(difference({ a: [1, 2] }, { a: [1, 2 + 1e-12] })).toBeNull();
    expect(difference({ a: [1, 2] }, { a: [1, 2.001] })).toBe('$.a[1]: 2 != 2.001');
    expect(difference({ a: 1, b: 2 }, { b: 2, a: 1 })).toBe('$: keys a,b != b,a');
    expect(difference([null], [0])).toBe('$[0]: null != 0');
  });
});
