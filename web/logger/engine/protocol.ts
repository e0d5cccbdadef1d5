// Messages between the data-logger page and the engine worker.
import type { DecodeReport } from '@engines/sondrel';

export type { DecodeReport };

/** A recording file: a size and a stream of byte chunks (a browser File or Blob). */
export interface RecordingFile {
  readonly size: number;
  stream(): ReadableStream<Uint8Array>;
}

export interface KeptRecording {
  decodeId: number;
  file: RecordingFile;
}

/** Sets the recordings the worker holds, in decode order. No reply. */
export interface KeepMessage {
  type: 'keep';
  decodes: KeptRecording[];
  adcBits: number;
  fallbackRateHz: number;
}

export interface ChannelPair {
  output: string;
  input: string;
}

export interface ProcessRequest {
  type: 'process';
  id: number;
  decodeId: number;
  settingsJson: string;
  travelMapJson: string;
}

export interface SeriesRequest {
  type: 'series';
  id: number;
  decodeId: number;
  key: string;
  t0: number;
  t1: number;
  maxPoints: number;
  axis: string;
}

export interface ScatterRequest {
  type: 'scatter';
  id: number;
  decodeId: number;
  xKey: string;
  yKey: string;
  t0: number;
  t1: number;
  maxPoints: number;
}

export interface AnalysisRequest {
  type: 'analysis';
  id: number;
  decodeId: number;
  t0: number;
  t1: number;
}

export interface ChannelHistogramRequest {
  type: 'channelHistogram';
  id: number;
  decodeId: number;
  keys: string[];
  t0: number;
  t1: number;
  bins: number;
  lo: number;
  hi: number;
}

export interface ChannelStatsRequest {
  type: 'channelStats';
  id: number;
  decodeId: number;
  keys: string[];
  t0: number;
  t1: number;
}

export interface SpectrumRequest {
  type: 'spectrum';
  id: number;
  decodeId: number;
  keys: string[];
  t0: number;
  t1: number;
  fmax: number;
}

export interface TransmissibilityRequest {
  type: 'transmissibility';
  id: number;
  decodeId: number;
  pairs: ChannelPair[];
  t0: number;
  t1: number;
  fmax: number;
}

export interface FlagsRequest {
  type: 'flags';
  id: number;
  decodeId: number;
}

/** The engine's version of its message and buffer formats. */
export interface VersionRequest {
  type: 'version';
  id: number;
}

export interface GpsOffsetRequest {
  type: 'gpsOffset';
  id: number;
  fromDecodeId: number;
  toDecodeId: number;
  t: number;
}

export type EngineRequest =
  | ProcessRequest
  | SeriesRequest
  | ScatterRequest
  | AnalysisRequest
  | ChannelHistogramRequest
  | ChannelStatsRequest
  | SpectrumRequest
  | TransmissibilityRequest
  | FlagsRequest
  | GpsOffsetRequest
  | VersionRequest;

export type RequestType = EngineRequest['type'];

// Worker → page: decode messages (no request id).

export interface ProgressMessage {
  type: 'progress';
  decodeId: number;
  loaded: number;
  total: number;
}

export interface DecodedMessage {
  type: 'decoded';
  decodeId: number;
  report: DecodeReport;
  duration: number;
  flags: number[];
}

export interface DecodeFailedMessage {
  type: 'decodeFailed';
  decodeId: number;
  message: string;
}

export type DecodeMessage = ProgressMessage | DecodedMessage | DecodeFailedMessage;

// Worker → page: replies, tagged with the request's id.

export interface GpsOffset {
  offsetS: number;
  missM: number;
}

export type EngineReply =
  | { id: number; type: 'process'; report: unknown }
  | { id: number; type: 'series'; data: Float32Array }
  | { id: number; type: 'analysis'; analysis: unknown }
  | { id: number; type: 'channelHistogram'; histogram: unknown }
  | { id: number; type: 'channelStats'; stats: unknown }
  | { id: number; type: 'spectrum'; spectrum: unknown }
  | { id: number; type: 'transmissibility'; transmissibility: unknown }
  | { id: number; type: 'flags'; flags: number[] }
  | { id: number; type: 'gpsOffset'; offset: GpsOffset | null }
  | { id: number; type: 'version'; version: number };

/** A failed request; `id` is the request's id as it arrived. */
export interface ErrorReply {
  id: unknown;
  type: 'error';
  message: string;
}

export type WorkerMessage = DecodeMessage | EngineReply | ErrorReply;
