// The worker's thin layer over the engine module: one `EngineSession` per
// recording, JSON answers parsed, engine errors turned into `EngineError`.
import type { DaqHandle, DecodeReport, SondrelModule } from '@engines/sondrel';

/** Range queries of a session, as the module exports them. */
export type SessionQueryExports = Pick<
  SondrelModule,
  | 'daq_series'
  | 'daq_scatter'
  | 'daq_analysis'
  | 'daq_channel_histogram'
  | 'daq_channel_stats'
  | 'daq_spectrum'
  | 'daq_transmissibility'
  | 'daq_position_at'
  | 'daq_time_near'
>;

type SessionExports = Pick<
  SondrelModule,
  'daq_new' | 'daq_push' | 'daq_finish' | 'daq_duration' | 'daq_flags' | 'daq_process' | 'daq_free'
>;

/**
 * What the worker needs of the engine module; a build without the queries (or
 * without its version) answers those requests with an error.
 */
export type EngineModule = SessionExports &
  Partial<SessionQueryExports> &
  Partial<Pick<SondrelModule, 'engine_version'>>;

/** A failure answered by the engine, with the engine's text. */
export class EngineError extends Error {
  override name = 'EngineError';
}

/** Parses a JSON answer; {"error": text} becomes an `EngineError` with that text. */
export function engineAnswer(text: string): unknown {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new EngineError(`the engine answered text that is not JSON: ${text.slice(0, 200)}`);
  }
  if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
    const error = (value as { error?: unknown }).error;
    if (typeof error === 'string') throw new EngineError(error);
  }
  return value;
}

/** An array the caller owns outright: a copy when the engine handed out a view on a larger buffer. */
function owned<T extends Float32Array | Float64Array>(values: T): T {
  return values.byteOffset === 0 && values.byteLength === values.buffer.byteLength ? values : (values.slice() as T);
}

export class EngineSession {
  private handle: DaqHandle | null;

  constructor(
    private readonly engine: EngineModule,
    adcBits: number,
    fallbackRateHz: number,
  ) {
    this.handle = engine.daq_new(adcBits, fallbackRateHz);
  }

  get released(): boolean {
    return this.handle === null;
  }

  /** Releases the engine's session; later calls are refused. Safe to call twice. */
  free(): void {
    if (this.handle === null) return;
    const handle = this.handle;
    this.handle = null;
    this.engine.daq_free(handle);
  }

  /** True while the decoder wants more bytes. */
  push(bytes: Uint8Array): boolean {
    return this.engine.daq_push(this.live(), bytes);
  }

  finish(): DecodeReport {
    return engineAnswer(this.engine.daq_finish(this.live())) as DecodeReport;
  }

  duration(): number {
    return this.engine.daq_duration(this.live());
  }

  flags(): number[] {
    return Array.from(this.engine.daq_flags(this.live()));
  }

  process(settingsJson: string, travelMapJson: string): unknown {
    return engineAnswer(this.engine.daq_process(this.live(), settingsJson, travelMapJson));
  }

  series(key: string, t0: number, t1: number, maxPoints: number, axis: string): Float32Array {
    return owned(this.query('daq_series')(this.live(), key, t0, t1, maxPoints, axis));
  }

  scatter(xKey: string, yKey: string, t0: number, t1: number, maxPoints: number): Float32Array {
    return owned(this.query('daq_scatter')(this.live(), xKey, yKey, t0, t1, maxPoints));
  }

  analysis(t0: number, t1: number): unknown {
    return engineAnswer(this.query('daq_analysis')(this.live(), t0, t1));
  }

  channelHistogram(keys: string[], t0: number, t1: number, bins: number, lo: number, hi: number): unknown {
    const call = this.query('daq_channel_histogram');
    return engineAnswer(call(this.live(), JSON.stringify(keys), t0, t1, bins, lo, hi));
  }

  channelStats(keys: string[], t0: number, t1: number): unknown {
    return engineAnswer(this.query('daq_channel_stats')(this.live(), JSON.stringify(keys), t0, t1));
  }

  spectrum(keys: string[], t0: number, t1: number, fmax: number): unknown {
    return engineAnswer(this.query('daq_spectrum')(this.live(), JSON.stringify(keys), t0, t1, fmax));
  }

  transmissibility(pairs: { output: string; input: string }[], t0: number, t1: number, fmax: number): unknown {
    const call = this.query('daq_transmissibility');
    return engineAnswer(call(this.live(), JSON.stringify(pairs), t0, t1, fmax));
  }

  /** [latitude, longitude] at time t, or null. */
  positionAt(t: number): [number, number] | null {
    const p = this.query('daq_position_at')(this.live(), t);
    return p.length >= 2 ? [p[0]!, p[1]!] : null;
  }

  /** [time s, miss m] of the track point nearest the position around time t, or null. */
  timeNear(latitude: number, longitude: number, t: number): [number, number] | null {
    const p = this.query('daq_time_near')(this.live(), latitude, longitude, t);
    return p.length >= 2 ? [p[0]!, p[1]!] : null;
  }

  private live(): DaqHandle {
    if (this.handle === null) throw new EngineError('the recording was released');
    return this.handle;
  }

  private query<K extends keyof SessionQueryExports>(name: K): SessionQueryExports[K] {
    const fn = this.engine[name];
    if (typeof fn !== 'function') throw new EngineError(`this engine build does not offer ${name}`);
    return fn.bind(this.engine) as SessionQueryExports[K];
  }
}
