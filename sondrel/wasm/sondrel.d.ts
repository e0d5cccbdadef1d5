// Types of the data-logger engine's WebAssembly module (built from wasm/bindings.cpp).

/** A session handle: one recording per session, released with `daq_free`. */
export type DaqHandle = number;

export interface SondrelModule {
  engine_version(): number;

  /**
   * Creates a session in state loading (or failed, when adcBits is outside
   * 8..16 or the rate is not a finite number above 0; `daq_finish` then answers
   * the error).
   */
  daq_new(adcBits: number, fallbackRateHz: number): DaqHandle;
  /**
   * Feeds the file's bytes in order, any chunk size. True while the decoder
   * wants more bytes. After the recording's data has ended the rest of the
   * file is still wanted, to be counted into the trimmed tail; false once a
   * decode error is known or the session is not loading.
   */
  daq_push(handle: DaqHandle, bytes: Uint8Array): boolean;
  /** The DecodeReport as JSON text, or {"error": text}. */
  daq_finish(handle: DaqHandle): string;
  /** Rows / rate in seconds; 0 unless the session is ready. */
  daq_duration(handle: DaqHandle): number;
  /** The time of every flag mark in seconds; empty unless ready. Owned by the caller. */
  daq_flags(handle: DaqHandle): Float64Array;
  /**
   * Processes the decoded recording with settings JSON and travel-map JSON:
   * the ProcessReport as JSON text, or {"error": text}.
   */
  daq_process(handle: DaqHandle, settingsJson: string, travelMapJson: string): string;
  /**
   * A channel over [t0, t1] s decimated to at most maxPoints points, as
   * [x1..xn, y1..yn]; axis "time" (x in s) or "distance" (x in m along the GPS
   * track). Empty for any bad request. Owned by the caller.
   */
  daq_series(handle: DaqHandle, key: string, t0: number, t1: number, maxPoints: number, axis: string): Float32Array;
  /** Two channels read at the same evenly strided samples, as [x1..xn, y1..yn]; empty for any bad request. */
  daq_scatter(handle: DaqHandle, xKey: string, yKey: string, t0: number, t1: number, maxPoints: number): Float32Array;
  /** Suspension analysis and run summary of [t0, t1] s as JSON text, or {"error": text}. */
  daq_analysis(handle: DaqHandle, t0: number, t1: number): string;
  /**
   * Histograms of channels (keysJson: a JSON array of keys) as {edges, series} JSON text, or
   * {"error": text}. lo and hi give a fixed span unless either is NaN.
   */
  daq_channel_histogram(
    handle: DaqHandle,
    keysJson: string,
    t0: number,
    t1: number,
    bins: number,
    lo: number,
    hi: number,
  ): string;
  /** [{key, stats}] JSON text, or {"error": text}. */
  daq_channel_stats(handle: DaqHandle, keysJson: string, t0: number, t1: number): string;
  /** {fs, nperseg, segments, freqs, channels} JSON text, or {"error": text}. */
  daq_spectrum(handle: DaqHandle, keysJson: string, t0: number, t1: number, fmax: number): string;
  /** {fs, nperseg, segments, freqs, pairs} JSON text (pairsJson: [{output, input}]), or {"error": text}. */
  daq_transmissibility(handle: DaqHandle, pairsJson: string, t0: number, t1: number, fmax: number): string;
  /** [latitude, longitude] at time t s along the GPS track, or empty. Owned by the caller. */
  daq_position_at(handle: DaqHandle, t: number): Float64Array;
  /** [time s, miss m] of the ride's pass by the point closest in time to t, or empty. Owned by the caller. */
  daq_time_near(handle: DaqHandle, latitude: number, longitude: number, t: number): Float64Array;
  /** Releases the session; the handle must not be used afterwards. */
  daq_free(handle: DaqHandle): void;
}

/** Trim of the recording's head or tail. */
export interface Trim {
  rows: number;
  bytes: number;
  reason: 'countWrap' | 'partialRow' | 'nulPadding' | 'staleSectors' | 'invalid' | null;
}

export interface RailPct {
  lowPct: number;
  highPct: number;
}

/** What `daq_finish` reports about a decoded recording. */
export interface DecodeReport {
  format: 'v5' | 'legacy' | 'byb';
  rows: number;
  skippedRows: number;
  trimmedHead: Trim;
  trimmedTail: Trim;
  detectedRateHz: number | null;
  configuredRateHz: number;
  adcBits: { configured: number; detected: number | null; used: number; maxReading: number | null };
  channels: string[];
  saturation: {
    frontRail: RailPct | null;
    rearRail: RailPct | null;
    imuClippedPct: Record<string, number>;
  };
  slackMicros: { min: number; mean: number } | null;
  gapCount: number;
  device: { invert: boolean; level: boolean } | null;
}

/** How the rear sensor's travel, or the shock's stroke, maps to wheel travel (mm). */
export type TravelMap =
  | { kind: 'scalar'; leverage: number }
  | { kind: 'leverageCurve'; travel: number[]; leverage: number[] }
  | { kind: 'table'; sensor: number[]; wheel: number[] };

export interface RearCurves {
  sensor: TravelMap;
  shock: TravelMap;
}

export type ZeroMode = { kind: 'minFiltered' } | { kind: 'fixed'; frontAdc: number; rearAdc: number };

/** Processing settings; every member is optional (defaults in the comments). */
export interface ProcessSettings {
  adcBits?: number; // 12
  invert?: boolean; // true
  frontSensorTravel?: number; // 200 mm
  rearSensorTravel?: number; // 75 mm
  forkTravel?: number; // 160 mm
  shockTravel?: number; // 55 mm
  filterCutoffHz?: number; // 100
  strokeThresh?: number; // 70 mm/s
  minStrokeMm?: number; // 2
  minIdleMs?: number; // 20
  bottomOutPct?: number; // 95
  zeroMode?: ZeroMode; // minFiltered
  speedZoneSplit?: number; // 250 mm/s
  brakeThreshold?: number; // 3500 counts
  brake1?: 'front' | 'rear'; // front
}

export type ImuLevel =
  | { kind: 'applied'; pitchDeg: number; rollDeg: number; yawDeg: number }
  | { kind: 'fixedMount' }
  | { kind: 'noFrameImu' }
  | { kind: 'noStationarySamples' };

/** What `daq_process` reports. */
export interface ProcessReport {
  durationS: number;
  rateHz: number;
  totalTravel: { front: number; rear: number; shock: number };
  zero: { frontMm: number; rearMm: number };
  strokeCounts: { front: number; rear: number; shock: number };
  sensorMaxMm: number | null;
  /** Keys of the channels available now, in the engine's key order. */
  channels: string[];
  imuLevel: ImuLevel;
}

export interface SondrelModuleOptions {
  onAbort?: (what: unknown) => void;
  print?: (text: string) => void;
  printErr?: (text: string) => void;
}

declare function create_sondrel(options?: SondrelModuleOptions): Promise<SondrelModule>;
export default create_sondrel;
