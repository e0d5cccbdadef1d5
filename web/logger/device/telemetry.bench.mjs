// The telemetry parser over 1 MB of the logger's stream (travel frames with
// IMU and power frames and status lines between them), fed as Bluetooth
// notifications of 20 to 64 bytes and as one block. Goal: under 20 ms.
import { pageModuleLoader, timeEach } from '../../bench_support.mjs';

const loader = await pageModuleLoader();
const { TelemetryParser } = await loader.load('/web/logger/device/telemetryParser.ts');
await loader.close();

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

let events = 0;
timeEach('telemetry parser, 1 MB in 20-64 byte notifications', 20, () => {
  const parser = new TelemetryParser();
  events = 0;
  for (const piece of pieces) events += parser.push(piece).length;
});
timeEach('telemetry parser, 1 MB in one block', 20, () => {
  new TelemetryParser().push(bytes);
});
console.log(`(${events} events per MB, goal under 20 ms)`);
