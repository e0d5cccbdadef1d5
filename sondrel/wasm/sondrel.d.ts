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

export interface SondrelModuleOptions {
  onAbort?: (what: unknown) => void;
  print?: (text: string) => void;
  printErr?: (text: string) => void;
}

declare function create_sondrel(options?: SondrelModuleOptions): Promise<SondrelModule>;
export default create_sondrel;
