// The synthetic recording the data-logger benchmarks decode: logger CSV v5
// with two IMUs and GPS, sensor motion as slow sines.

/** A v5 recording of `rows` rows at `rate` Hz, as bytes. */
export function recording(rows, rate) {
  const imu = ['acc_frame', 'gyro_frame', 'acc_bar', 'gyro_bar'].flatMap((k) => ['x', 'y', 'z'].map((a) => `${k}_${a}`));
  const keys = ['count', 'time', 'micros', 'front_disp', 'rear_disp', 'gps_long', 'gps_lat', 'gps_speed', 'flag', ...imu];
  const lines = [keys.join(',')];
  for (let i = 0; i < rows; i++) {
    const fields = [
      i,
      (i / rate).toFixed(6),
      (i * 7) % 200,
      2048 + Math.round(1500 * Math.sin((2 * Math.PI * i) / 500)),
      2048 + Math.round(1000 * Math.sin((2 * Math.PI * i) / 333 + 1)),
      (11.5 + Math.floor(i / 100) * 1.7e-6).toFixed(7),
      (-47.5 + Math.floor(i / 100) * 1.3e-6).toFixed(7),
      ((Math.floor(i / 100) % 3000) / 100).toFixed(2),
      Math.floor(i / 400) % 5 === 4 ? 1 : 0,
    ];
    for (let k = 0; k < 12; k++) fields.push((Math.round(2000 * Math.sin(i * 0.01 * (k + 1))) / 100).toFixed(2));
    lines.push(fields.join(','));
  }
  return new TextEncoder().encode(lines.join('\n') + '\n');
}
