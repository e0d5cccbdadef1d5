// The route map's needs in the real window, on a private X server: with the
// test tool's tile archives in the embedded back-end's data folder, the page
// gets map access, reads the basemap archive's first bytes at the signed
// address from the application's own origin, and gets a WebGL 2 context
// that draws (a canvas in the route's selection colour over the page, found
// in a screenshot of the screen).
//
//   node map_window_test.mjs PATH_TO_kinetrix_testshell
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { DesktopHarness, PAGE_INVOKE, sleep } from './desktop_harness.mjs';
import { decodeXwd, screenshotDisplay } from './screenshot.mjs';
import { writeMapFixtures } from '../../tests/support/map-archives.mjs';

const app = process.argv[2];
if (!app) throw new Error('usage: map_window_test.mjs PATH_TO_APP');

const harness = new DesktopHarness('kinetrix-map-window-');
const { work, children } = harness;
const SELECTION = [0x72, 0x07, 0x93];

const pageScript = `
(async () => {
${PAGE_INVOKE}
  const report = {};
  try {
    const { apiOrigin } = await invoke('plugin:backend|location');
    const up = await fetch(apiOrigin + '/identity/sign-up', { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: 'map-window@example.org', password: 'map-window-password' }) });
    const token = (await up.json()).idToken;
    const access = await (await fetch(apiOrigin + '/core/maps/access', { headers: { Authorization: 'Bearer ' + token } })).json();
    report.terrain = !!access.terrain;
    const head = await fetch(access.basemap.url, { headers: { Range: 'bytes=0-16383' } });
    report.headStatus = head.status;
    report.magic = String.fromCharCode(...new Uint8Array(await head.arrayBuffer()).slice(0, 7));
    const canvas = document.createElement('canvas');
    canvas.width = 320;
    canvas.height = 240;
    canvas.style.cssText = 'position:fixed;left:0;top:0;width:320px;height:240px;z-index:2147483647';
    document.body.appendChild(canvas);
    const gl = canvas.getContext('webgl2', { preserveDrawingBuffer: true });
    report.webgl2 = !!gl;
    if (gl) {
      gl.clearColor(${SELECTION[0]} / 255, ${SELECTION[1]} / 255, ${SELECTION[2]} / 255, 1);
      gl.clear(gl.COLOR_BUFFER_BIT);
      const px = new Uint8Array(4);
      gl.readPixels(5, 5, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
      report.pixel = Array.from(px);
    }
  } catch (e) {
    report.error = String(e && e.stack || e);
  }
  console.log('KINETRIX-MAP REPORT ' + JSON.stringify(report));
})();
`;

try {
  const display = await harness.startX();
  const script = join(work, 'page.js');
  writeFileSync(script, pageScript);
  // The embedded back-end's folder, made as it makes it, with the archives in it.
  const folder = join(work, 'data', 'kinetrix', 'backend');
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  writeMapFixtures(folder, join(work, 'rides'));
  const env = harness.env({ DISPLAY: display, KINETRIX_TEST_SCRIPT: script, GSETTINGS_BACKEND: 'memory' });
  const child = spawn(app, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  let output = '';
  const report = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the page did not report\n${output}`)), 60_000);
    const onData = (d) => {
      output += d;
      for (const line of String(d).split('\n')) {
        const at = line.indexOf('KINETRIX-MAP REPORT ');
        if (at >= 0) {
          clearTimeout(timer);
          resolve(JSON.parse(line.slice(at + 20)));
        }
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('exit', (c) => reject(new Error(`the application ended (${c}) before the page reported\n${output}`)));
  });
  assert.equal(report.error, undefined, report.error);
  assert.equal(report.terrain, true);
  assert.equal(report.headStatus, 206);
  assert.equal(report.magic, 'PMTiles');
  console.log('ok - map access and a ranged read of the basemap archive from the application origin');

  assert.equal(report.webgl2, true, 'the shell gives a WebGL 2 context');
  assert.deepEqual(report.pixel, [...SELECTION, 255]);
  // The web view paints a moment after the script ran: look again for a while.
  const selectionPixels = () => {
    const dump = spawnSync('xwd', ['-root', '-silent', '-display', display], { maxBuffer: 256 * 1024 * 1024 });
    const { rgb } = decodeXwd(dump.stdout);
    let n = 0;
    for (let i = 0; i < rgb.length; i += 3) {
      if (Math.abs(rgb[i] - SELECTION[0]) + Math.abs(rgb[i + 1] - SELECTION[1]) + Math.abs(rgb[i + 2] - SELECTION[2]) <= 30) n++;
    }
    return n;
  };
  let near = 0;
  for (let tries = 0; tries < 30 && near <= 320 * 240 * 0.8; tries++) {
    await sleep(500);
    near = selectionPixels();
  }
  const shot = process.env.KINETRIX_MAP_WINDOW_SHOT ?? join(work, 'map-window.png');
  screenshotDisplay(display, shot);
  assert.ok(near > 320 * 240 * 0.8, `the WebGL 2 canvas shows on screen (${near} pixels; ${shot})`);
  console.log('ok - a WebGL 2 canvas draws in the window');
  await harness.closeWindow(display);
} finally {
  for (const c of children) if (c.exitCode === null) c.kill('SIGKILL');
}
