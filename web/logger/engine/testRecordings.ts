// Recordings and file objects for the worker tests and benchmark.
import type { RecordingFile } from './protocol';

export interface V5Options {
  rows: number;
  rateHz: number;
  /** Rows appended after the data whose counter restarts at 1 (stale sectors). */
  staleRows?: number;
  /** Text appended last. */
  trailing?: string;
}

/** A logger CSV "v5" text with travel, GPS and flag columns; the flag is pressed every 400 rows. */
export function v5Recording(o: V5Options): Uint8Array {
  const lines = ['count,time,front_disp,rear_disp,gps_long,gps_lat,gps_speed,flag'];
  const row = (count: number, i: number) =>
    [
      count,
      (i / o.rateHz).toFixed(6),
      2048 + Math.round(1500 * Math.sin((2 * Math.PI * i) / 500)),
      2048 + Math.round(1000 * Math.sin((2 * Math.PI * i) / 333 + 1)),
      (11.5 + Math.floor(i / 100) * 1.7e-6).toFixed(7),
      (-47.5 + Math.floor(i / 100) * 1.3e-6).toFixed(7),
      ((Math.floor(i / 100) % 3000) / 100).toFixed(2),
      i % 400 === 200 ? 1 : 0,
    ].join(',');
  for (let i = 0; i < o.rows; i++) lines.push(row(i, i));
  for (let i = 0; i < (o.staleRows ?? 0); i++) lines.push(row(i + 1, i));
  return new TextEncoder().encode(lines.join('\n') + '\n' + (o.trailing ?? ''));
}

export interface TestFile extends RecordingFile {
  /** Chunks handed out so far. */
  readonly reads: number;
  readonly cancelled: boolean;
  /** Whether the last chunk was handed out. */
  readonly exhausted: boolean;
}

export interface FileOptions {
  chunkSize?: number;
  /** Each read waits for this before answering (for tests that act between chunks). */
  gate?: () => Promise<void>;
  /** The read of this chunk index fails with this error. */
  failAt?: { chunk: number; error: Error };
}

/** A file whose stream hands out `bytes` in chunks of `chunkSize`. */
export function testFile(bytes: Uint8Array, options: FileOptions = {}): TestFile {
  const chunkSize = options.chunkSize ?? 65536;
  const state = { reads: 0, cancelled: false, exhausted: false };
  return {
    size: bytes.byteLength,
    get reads() {
      return state.reads;
    },
    get cancelled() {
      return state.cancelled;
    },
    get exhausted() {
      return state.exhausted;
    },
    stream() {
      let pos = 0;
      return new ReadableStream<Uint8Array>(
        {
          async pull(controller) {
            if (options.gate) await options.gate();
            if (options.failAt?.chunk === state.reads) throw options.failAt.error;
            if (pos >= bytes.byteLength) {
              state.exhausted = true;
              controller.close();
              return;
            }
            const end = Math.min(pos + chunkSize, bytes.byteLength);
            controller.enqueue(bytes.slice(pos, end));
            pos = end;
            state.reads++;
          },
          cancel() {
            state.cancelled = true;
          },
        },
        { highWaterMark: 0 },
      );
    },
  };
}

/** A BYB Telemetry V3 file: the 68-byte header, `records` records, then `garbage` bytes that start with a bad marker. */
export function bybRecording(records: number, rateHz: number, garbage = 0): Uint8Array {
  const bytes = new Uint8Array(68 + 48 * records + garbage);
  const text = (at: number, s: string) => bytes.set(new TextEncoder().encode(s), at);
  text(12, '3.0');
  text(22, 'MTB');
  text(32, String(rateHz));
  text(42, 'ATALOG');
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < records; i++) {
    const at = 68 + 48 * i;
    view.setUint32(at, 0x0000ffff, true);
    view.setUint16(at + 8, 2048 + Math.round(1000 * Math.sin(i / 40)), true);
    view.setUint16(at + 10, 2048 + Math.round(800 * Math.sin(i / 30)), true);
    view.setInt32(at + 32, -475000000 + i, true);
    view.setInt32(at + 36, 115000000 + i, true);
    view.setFloat32(at + 44, 20, true);
  }
  bytes.fill(0x41, 68 + 48 * records);
  return bytes;
}
