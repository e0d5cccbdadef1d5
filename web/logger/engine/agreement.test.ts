// The WebAssembly build answers the kept calls on the generated recording as
// the native build does: same keys, same structure, numbers within 1e-9
// relative (the two maths libraries may differ in the last bit). The native
// answers are kept under sondrel/tests/fixtures/answers and checked by the
// engine's own tests.
import { readFileSync } from 'node:fs';
import createSondrel, { type DaqHandle, type SondrelModule } from '@engines/sondrel';
import { beforeAll, describe, expect, it } from 'vitest';
import { answerDifference } from '@/shared/testing';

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
    expect(answerDifference(answers.get(name), kept)).toBeNull();
  });
});
