// The dashboard charts in Chromium with a 10-minute 2 kHz recording (the
// engine's generator, $KINETRIX_NATIVE_DIR, default build/native):
// - the file chosen to the first chart drawn with data (goal under 2 s);
// - one hover move over "Basic" and over "Suspension Analysis" with every
//   time chart holding 8,000-point series: each chart repaints its cross-hair
//   and value box over the cached chart (goal under 4 ms for all of them);
// - one full redraw of the "Basic" position chart (goal under 8 ms).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from '@playwright/test';
import { startBackend } from './backend.mjs';
import { buildTestSite, printFigures } from './chromium.mjs';

const RUNS = Number(process.env.KINETRIX_BENCH_RUNS ?? 5);
const ARGS = ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync'];
const root = fileURLToPath(new URL('../..', import.meta.url));
const sondrel = join(resolve(root, process.env.KINETRIX_NATIVE_DIR ?? 'build/native'), 'sondrel/sondrel');
const POSITION = 'Time series of Front Filtered, Rear Filtered, Shock Filtered';

const work = mkdtempSync(join(tmpdir(), 'kinetrix-charts-bench-'));
const file = join(work, 'ride-10min-2khz.csv');
execFileSync(sondrel, ['generate', 'v5', file, '--rows', String(10 * 60 * 2000), '--rate', '2000', '--seed', '7', '--first-sample', '30000']);

const backend = await startBackend({ webRoot: buildTestSite() });
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ARGS });
try {
  const { users } = await backend.control('POST', 'users', { users: [{ email: 'charts-bench@example.org', emailVerified: true }] });
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.on('pageerror', (e) => console.error(`page error: ${e.message}`));
  await backend.signIn(page, users[0].uid, '/daq', /\/daq$/);
  await page.waitForFunction(() => window.__kinetrix?.daq !== undefined);

  const firstPlot = [];
  for (let round = 0; round <= RUNS; round++) {
    if (round > 0) {
      await page.getByRole('button', { name: 'Recording menu' }).click();
      await page.getByRole('menuitem', { name: 'Remove recording' }).click();
      await page.waitForTimeout(300);
      await page.evaluate(() => window.__kinetrix.charts?.resetFirstData());
    }
    const chooser = page.waitForEvent('filechooser');
    await page.getByRole('button', { name: 'Add recordings', exact: true }).click();
    await (await chooser).setFiles(file);
    await page.waitForFunction(() => window.__kinetrix.charts?.firstDataAt != null && window.__kinetrix.daq.analysedAt != null, null, {
      timeout: 60_000,
    });
    // Plot cards draw out of sight until the analysis arrives: the first plot
    // is shown at the later of the two.
    const [addedAt, drawnAt, analysedAt] = await page.evaluate(() => [
      window.__kinetrix.daq.addedAt,
      window.__kinetrix.charts.firstDataAt,
      window.__kinetrix.daq.analysedAt,
    ]);
    // The first round fills the browser's caches and compiles the engine.
    if (round > 0) firstPlot.push(Math.max(drawnAt, analysedAt) - addedAt);
  }
  printFigures('charts: 10-minute 2 kHz file chosen to first plot', firstPlot, 2000);

  const hoverFigures = async (label) => {
    await page.evaluate(() => window.__kinetrix.charts.forcePoints(8000));
    await page.waitForTimeout(1500);
    const samples = await page.evaluate(async () => {
      const charts = window.__kinetrix.charts;
      const session = window.__kinetrix.daq.state().session;
      const out = [];
      for (let i = 0; i < 200; i++) {
        charts.setHover((session.duration * (i + 0.5)) / 200);
        const t0 = performance.now();
        charts.hoverAll();
        out.push(performance.now() - t0);
      }
      return out;
    });
    printFigures(`charts: one hover move over "${label}" (8,000-point series)`, samples, 4);
  };

  await hoverFigures('Basic');
  const redraws = await page.evaluate((name) => {
    const out = [];
    for (let i = 0; i < 60; i++) {
      const t0 = performance.now();
      window.__kinetrix.charts.redraw(name);
      out.push(performance.now() - t0);
    }
    return out;
  }, POSITION);
  printFigures('charts: full redraw of one chart (8,000-point series)', redraws, 8);

  await page.getByRole('listbox', { name: 'Dashboard picker' }).getByRole('option', { name: 'Suspension Analysis', exact: true }).click();
  await hoverFigures('Suspension Analysis');
} finally {
  await browser.close();
  await backend.stop();
  rmSync(work, { recursive: true, force: true });
}
