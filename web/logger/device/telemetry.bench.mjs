// The telemetry parser over 1 MB of the logger's stream (travel frames with
// IMU and power frames and status lines between them), fed as Bluetooth
// notifications of 20 to 64 bytes and as one block. Goal: under 20 ms.
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { build } from 'rolldown';

// Bundled as the page's build bundles it, then timed in Node.
const tmp = mkdtempSync(path.join(os.tmpdir(), 'telemetry-bench-'));
let TelemetryParser;
try {
  const file = path.join(tmp, 'telemetryParser.mjs');
  await build({
    input: path.resolve(import.meta.dirname, 'telemetryParser.ts'),
    output: { file, format: 'esm' },
    logLevel: 'silent',
  });
  ({ TelemetryParser } = await import(pathToFileURL(file).href));
} finally {
  rmSync(tmp, { recursive: true, force: true });
}

function stream(size) {
  let text = 'BT Serial On\r\n';
  for (let i = 0; text.length < size; i++) {
    text += `$FT=${2048 + ((i * 37) % 900)},RT=${1024 + ((i * 53) % 700)}!\r\n`;
    if (i % 17 === 0) text += `$AXF=${(i % 7) - 3}.12,AYF=0.05,AZF=9.81!\r\n$AXR=-0.40,AYR=0.01,AZR=10.02!\r\n`;
    if (i % 133 === 0) text += '$VL=4.07,SAT=8,FIX=1!\r\n';
    if (i % 2000 === 0) text += 'Done logging\r\n';
  }
  return Uint8Array.from(text.slice(0, size), (c) => c.charCodeAt(0));
}

const bytes = stream(1 << 20);
const pieces = [];
for (let at = 0, i = 0; at < bytes.length; i++) {
  const size = 20 + ((i * 7919) % 45);
  pieces.push(bytes.subarray(at, at + size));
  at += size;
}

/** Mean and fastest of `runs` calls after a warm-up; the fastest shows the parser on a machine not busy with other work. */
function time(label, runs, fn) {
  for (let i = 0; i < 10; i++) fn();
  const each = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    fn();
    each.push(performance.now() - t0);
  }
  const mean = each.reduce((a, b) => a + b, 0) / runs;
  console.log(`${label.padEnd(52)} ${mean.toFixed(3)} ms (fastest ${Math.min(...each).toFixed(3)} ms)`);
}

let events = 0;
time('telemetry parser, 1 MB in 20-64 byte notifications', 30, () => {
  const parser = new TelemetryParser();
  events = 0;
  for (const piece of pieces) events += parser.push(piece).length;
});
time('telemetry parser, 1 MB in one block', 30, () => {
  new TelemetryParser().push(bytes);
});
console.log(`(${events} events per MB, goal under 20 ms)`);
