// The route map:
// - route preparation of a 20,000-point GPS track (valid fixes,
//   simplification to 1,000 points, smoothing), in Node's V8 (goal under 10 ms);
// - one hover move over a drawn map in Chromium: the marker sources set for
//   the new hover time (goal under 4 ms), against a kinetrix-backend
//   ($KINETRIX_NATIVE_DIR, default build/native) serving the test tool's tiny
//   tile archives.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from '@playwright/test';
import { pageModuleLoader } from '../../web/bench_support.mjs';
import { buildTestSite, printFigures } from './chromium.mjs';
import { writeMapFixtures } from '../support/map-archives.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const ARGS = ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync'];

// Route preparation ----------------------------------------------------------
const loader = await pageModuleLoader();
try {
  const { prepareRoute } = await loader.load('/web/logger/map/route.ts');
  const track = Array.from({ length: 20_000 }, (_, i) => ({
    t: i / 10,
    lat: 46.5 + i * 2e-6 + Math.sin(i / 37) * 3e-4,
    lon: 7.9 + i * 3e-6 + Math.cos(i / 53) * 4e-4,
  }));
  const samples = [];
  for (let i = 0; i < 60; i++) {
    const t0 = performance.now();
    prepareRoute(track);
    if (i >= 10) samples.push(performance.now() - t0);
  }
  printFigures('map: route preparation of a 20,000-point track', samples, 10);
} finally {
  await loader.close();
}

// Hover move in Chromium -----------------------------------------------------
const work = mkdtempSync(join(tmpdir(), 'kinetrix-map-bench-'));
const data = join(work, 'data');
writeMapFixtures(data, work);
const binary = join(resolve(root, process.env.KINETRIX_NATIVE_DIR ?? 'build/native'), 'backend/kinetrix-backend');
const child = spawn(binary, ['--data-dir', data, '--port', '0', '--test-control', '--web-root', buildTestSite()], { stdio: ['ignore', 'pipe', 'ignore'] });
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ARGS });
try {
  const url = await new Promise((done, fail) => {
    let out = '';
    child.stdout.on('data', (c) => {
      out += c;
      if (out.includes('\n')) done(String(JSON.parse(out.slice(0, out.indexOf('\n'))).url));
    });
    child.on('exit', (code) => fail(new Error(`kinetrix-backend ended with ${code}`)));
  });
  const token = readFileSync(join(data, 'test-control.token'), 'utf8');
  const control = async (method, path, body) =>
    (await fetch(`${url}/__test/${path}`, { method, headers: { 'X-Test-Control': token, 'Content-Type': 'application/json' }, body: JSON.stringify(body) })).json();
  const { users } = await control('POST', 'users', { users: [{ email: 'map-bench@example.org', emailVerified: true }] });
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.on('pageerror', (e) => console.error(`page error: ${e.message}`));
  await page.goto(`${url}/daq`);
  const { token: custom } = await control('POST', 'custom-tokens', { uid: users[0].uid });
  await page.waitForFunction(() => typeof window.__kinetrix?.signIn === 'function');
  await page.evaluate((t) => window.__kinetrix.signIn(t), custom);
  await page.waitForURL(/\/daq$/);
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Add recordings', exact: true }).click();
  await (await chooser).setFiles(join(work, 'ride.csv'));
  await page.getByRole('region', { name: 'Map of the recorded GPS route' }).scrollIntoViewIfNeeded({ timeout: 60_000 });
  await page.waitForFunction(() => window.__kinetrixMaps?.[0]?.loaded(), null, { timeout: 60_000 });
  const samples = await page.evaluate(async () => {
    const counters = window.__kinetrixMapCounters;
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    counters.hoverMs.length = 0;
    for (let i = 0; i < 200; i++) {
      window.__kinetrix.charts.setHover(((i + 0.5) / 200) * 60);
      await frame();
      await frame();
    }
    return [...counters.hoverMs];
  });
  printFigures('map: one hover move (marker sources only)', samples, 4);
} finally {
  await browser.close();
  child.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
