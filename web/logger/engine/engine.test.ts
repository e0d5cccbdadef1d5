import createSondrel from '@engines/sondrel';
import { describe, expect, it } from 'vitest';
import { EngineError, EngineSession, engineAnswer } from './engine';
import { v5Recording } from './testRecordings';

const sondrel = await createSondrel();
const MAPS = '{"sensor":{"kind":"scalar","leverage":2.5},"shock":{"kind":"scalar","leverage":2.5}}';

function failure(run: () => unknown): string {
  try {
    run();
  } catch (error) {
    expect(error).toBeInstanceOf(EngineError);
    return (error as Error).message;
  }
  throw new Error('expected an engine error');
}

describe('engine session through the WebAssembly module', () => {
  it('answers the state errors of a session', () => {
    const badBits = new EngineSession(sondrel, 7, 2000);
    expect(badBits.push(new Uint8Array([49, 10]))).toBe(false);
    expect(failure(() => badBits.finish())).toBe('adcBits must be between 8 and 16, got 7');
    expect(failure(() => badBits.process('{}', MAPS))).toBe('adcBits must be between 8 and 16, got 7');
    expect(badBits.duration()).toBe(0);
    expect(badBits.flags()).toEqual([]);
    badBits.free();

    for (const [rate, text] of [
      [0, '0'],
      [NaN, 'NaN'],
      [-Infinity, '-inf'],
    ] as const) {
      const badRate = new EngineSession(sondrel, 12, rate);
      expect(failure(() => badRate.finish())).toBe(`sample rate must be a positive number, got ${text}`);
      badRate.free();
    }

    const s = new EngineSession(sondrel, 12, 1000);
    expect(failure(() => s.process('{}', MAPS))).toBe('the recording is still loading; call finish() first');
    expect(s.push(v5Recording({ rows: 1000, rateHz: 1000 }))).toBe(true);
    expect(s.finish().rows).toBe(1000);
    expect(failure(() => s.finish())).toBe('finish() was already called');
    expect(s.duration()).toBe(1);
    expect(s.flags()).toEqual([0.2, 0.6]);
    expect(s.push(new Uint8Array([10]))).toBe(false);
    expect(s.process('{}', MAPS)).toHaveProperty('totalTravel');
    s.free();
    s.free();
    expect(s.released).toBe(true);
    expect(failure(() => s.duration())).toBe('the recording was released');
  });

  it('reads engine answers: an error object fails, anything else is the payload', () => {
    expect(engineAnswer('{"rows":3}')).toEqual({ rows: 3 });
    expect(engineAnswer('[{"key":"a","error":"x"}]')).toEqual([{ key: 'a', error: 'x' }]);
    expect(engineAnswer('{"error":null}')).toEqual({ error: null });
    expect(failure(() => engineAnswer('{"error":"channel \\"x\\" is not available in this recording"}'))).toBe(
      'channel "x" is not available in this recording',
    );
    expect(failure(() => engineAnswer('not json'))).toBe('the engine answered text that is not JSON: not json');
  });
});
