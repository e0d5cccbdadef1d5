// What the engine answers to the page's range queries, as the client hands
// them on. Numbers the engine could not compute arrive as null.
import type { DecodeReport, ProcessReport } from '@engines/sondrel';
import type { ChannelPair, GpsOffset, RecordingFile } from '../engine/protocol';

export type { ChannelPair, DecodeReport, GpsOffset, ProcessReport };

/** A recording file as the client keeps it: the engine reads its size and stream, the page its name. */
export interface RunFile extends RecordingFile {
  readonly name: string;
}

/** A run of the page's list: its id and its file. */
export interface KeptRun {
  id: number;
  file: RunFile;
}

/** A series: x and y are two views on one buffer of 32-bit floats. */
export interface SeriesData {
  x: Float32Array;
  y: Float32Array;
}

/** What a finished decode gives. */
export interface DecodeResult {
  report: DecodeReport;
  /** Rows / rate, s. */
  duration: number;
  /** Flag marks, s. */
  flags: number[];
}

/** The engine's analysis of a range: {range, front, rear, shock, gpsSpeed, imu, run}. */
export interface SuspensionAnalysis {
  range: [number, number];
  [member: string]: unknown;
}

export interface ChannelHistogram {
  edges: number[];
  series: { key: string; values: number[] }[];
}

export interface ChannelStatistics {
  min: number | null;
  max: number | null;
  mean: number | null;
  median: number | null;
  std: number | null;
  rms: number | null;
  p5: number | null;
  p95: number | null;
  count: number;
}

export interface ChannelStatsEntry {
  key: string;
  stats: ChannelStatistics | null;
}

export interface Spectrum {
  fs: number;
  nperseg: number;
  segments: number;
  freqs: number[];
  channels: { key: string; psd: (number | null)[] }[];
}

export interface TransmissibilityBand {
  id: string;
  lo: number;
  hi: number;
  ratio: number | null;
  coherence: number | null;
}

export interface Transmissibility {
  fs: number;
  nperseg: number;
  segments: number;
  freqs: number[];
  pairs: {
    output: string;
    input: string;
    ratio: (number | null)[];
    coherence: (number | null)[];
    bands: TransmissibilityBand[];
  }[];
}

/** A time range [t0, t1] in seconds. */
export type TimeRange = readonly [number, number];
