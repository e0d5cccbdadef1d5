// Range queries through the exported WebAssembly interface over a processed
// 10-minute 2 kHz recording (travel sensors, frame and bar IMUs, GPS): each
// query covers the whole recording. Prints milliseconds per call (best of 5).
//
// Where a computed channel's series goes (node --cpu-prof on the range query
// benchmark linked with --profiling-funcs): the low-pass's two passes over
// the range, each bound by its recursion, about 40 %; the largest-triangle
// decimation's two passes over the values, about 30 % (all of the
// front_filtered line); harshness's residual window, a fifth of its series;
// filling the window's buffers, the rest. The filter and the decimation
// alone come to about 12 ms per million samples on a quiet machine, so a
// computed channel's series stays above 10 ms per million however its
// passes are arranged; less would mean keeping the computed channels
// between queries.
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const dir = process.env.KINETRIX_WASM_DIR ?? 'build/wasm';
const { default: create } = await import(pathToFileURL(path.resolve(dir, 'sondrel', 'sondrel.mjs')).href);
const engine = await create();

function recording(rows, rate) {
  const imu = ['acc_frame', 'gyro_frame', 'acc_bar', 'gyro_bar'].flatMap((k) => ['x', 'y', 'z'].map((a) => `${k}_${a}`));
  const keys = ['count', 'time', 'front_disp', 'rear_disp', 'brake_1', 'brake_2', 'gps_long', 'gps_lat', 'gps_speed', ...imu];
  const lines = [keys.join(',')];
  for (let i = 0; i < rows; i++) {
    const t = i / rate;
    const bump = Math.max(0, Math.sin(2 * Math.PI * 1.3 * t)) * Math.max(0, Math.sin(2 * Math.PI * 0.05 * t));
    const braking = t % 20 < 1.5;
    const fields = [
      i,
      t.toFixed(6),
      Math.round(4095 * (1 - (0.3 + 0.55 * bump + 0.05 * Math.sin(2 * Math.PI * 7 * t)))),
      Math.round(4095 * (1 - (0.3 + 0.5 * bump + 0.04 * Math.sin(2 * Math.PI * 5 * t)))),
      braking ? 1000 : 4000,
      braking && t % 40 < 20 ? 1000 : 4000,
      (8 + 0.002 * Math.sin(Math.floor(i / 200) / 1000)).toFixed(7),
      (47 + 0.002 * Math.cos(Math.floor(i / 200) / 1000)).toFixed(7),
      (10 + 5 * Math.sin(t / 30)).toFixed(2),
    ];
    for (let k = 0; k < 12; k++) {
      const z = k === 2 || k === 8 ? 9.81 : 0;
      fields.push((z + 3 * Math.sin(2 * Math.PI * 11 * t + k) + 2 * Math.sin(2 * Math.PI * 37 * t)).toFixed(2));
    }
    lines.push(fields.join(','));
  }
  return new TextEncoder().encode(lines.join('\n') + '\n');
}

const rate = 2000;
const bytes = recording(10 * 60 * rate, rate);
const h = engine.daq_new(12, rate);
for (let pos = 0; pos < bytes.length; pos += 64 * 1024) engine.daq_push(h, bytes.subarray(pos, pos + 64 * 1024));
const report = JSON.parse(engine.daq_finish(h));
if (report.error) throw new Error(report.error);
const processed = JSON.parse(
  engine.daq_process(h, '{}', '{"sensor":{"kind":"scalar","leverage":2.8},"shock":{"kind":"scalar","leverage":2.8}}'),
);
if (processed.error) throw new Error(processed.error);
const t1 = engine.daq_duration(h);
const rows = report.rows;

function bench(name, samples, run) {
  let best = Infinity;
  let out;
  for (let r = 0; r < 5; r++) {
    const t0 = performance.now();
    out = run();
    best = Math.min(best, performance.now() - t0);
  }
  if (typeof out === 'string' && out.startsWith('{"error"')) throw new Error(`${name}: ${out}`);
  if (out.length === 0) throw new Error(`${name}: empty answer`);
  const perMillion = samples > 0 ? `   ${(best / (samples / 1e6)).toFixed(2).padStart(7)} ms per million samples` : '';
  console.log(`${name.padEnd(42)} ${best.toFixed(2).padStart(8)} ms${perMillion}`);
}

console.log(`sondrel range queries via module over ${rows} rows (${t1.toFixed(0)} s at ${rate} Hz)`);
bench('series front_filtered, 2000 points', rows, () => engine.daq_series(h, 'front_filtered', 0, t1, 2000, 'time'));
for (const key of ['harsh_bar', 'harsh_frame', 'lat_g', 'long_g']) {
  bench(`series ${key}, 2000 points`, rows, () => engine.daq_series(h, key, 0, t1, 2000, 'time'));
}
bench('scatter front_filtered/front_speed 5000', rows, () =>
  engine.daq_scatter(h, 'front_filtered', 'front_speed', 0, t1, 5000),
);
bench('channel_stats front_filtered', rows, () => engine.daq_channel_stats(h, '["front_filtered"]', 0, t1));
bench('channel_histogram front_speed auto 100', rows, () =>
  engine.daq_channel_histogram(h, '["front_speed"]', 0, t1, 100, NaN, NaN),
);
bench('spectrum acc_frame_z', rows, () => engine.daq_spectrum(h, '["acc_frame_z"]', 0, t1, 200));
bench('transmissibility acc_bar_z/acc_frame_z', rows, () =>
  engine.daq_transmissibility(h, '[{"output":"acc_bar_z","input":"acc_frame_z"}]', 0, t1, 200),
);
bench('analysis', rows, () => engine.daq_analysis(h, 0, t1));
bench('position_at + time_near (1000 pairs)', 0, () => {
  let n = 0;
  for (let k = 0; k < 1000; k++) {
    n += engine.daq_position_at(h, (t1 * k) / 1000).length;
    n += engine.daq_time_near(h, 47.002, 8.0, (t1 * k) / 1000).length;
  }
  return [n];
});
engine.daq_free(h);
