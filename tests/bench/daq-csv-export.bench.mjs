// "Download CSV" of a 10-minute 2 kHz recording on the data-logger page: from
// the click to the file written through the shell (played by the browser
// tests' stand-in, told to keep only the size of what it is sent). Goal:
// under 5 s, with the page's peak JavaScript heap during the export under
// three times the size of the written file.
//
// The heap (with the backing stores of typed arrays, where the browser tells
// them) is sampled through the DevTools protocol every 50 ms, so a short peak
// between two samples can be missed. The export's own phases come from the
// test build's `window.__kinetrix.exports`.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from '@playwright/test';
import { bridgeStandInScript } from '../e2e/support/bridge-stand-in-page.mjs';
import { startBackend } from './backend.mjs';
import { buildTestSite, printFigures } from './chromium.mjs';

const RUNS = Number(process.env.KINETRIX_BENCH_RUNS ?? 3);
const BUDGET_MS = 5000;
const MEMORY_FACTOR = 3;
const SAVED = '/home/rider/exports/ride-processed.csv';
const ARGS = ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync', '--enable-precise-memory-info'];
const root = fileURLToPath(new URL('../..', import.meta.url));
const sondrel = join(resolve(root, process.env.KINETRIX_NATIVE_DIR ?? 'build/native'), 'sondrel/sondrel');

const work = mkdtempSync(join(tmpdir(), 'kinetrix-csv-bench-'));
const file = join(work, 'ride.csv');
execFileSync(sondrel, ['generate', 'v5', file, '--rows', String(10 * 60 * 2000), '--rate', '2000', '--seed', '7', '--first-sample', '30000']);

const backend = await startBackend({ webRoot: buildTestSite() });
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ARGS });
try {
  const { users } = await backend.control('POST', 'users', { users: [{ email: 'daq-csv-bench@example.org', emailVerified: true }] });
  const page = await browser.newPage();
  page.on('pageerror', (e) => console.error(`page error: ${e.message}`));
  await page.addInitScript(bridgeStandInScript, { location: { kind: 'local', apiOrigin: backend.url, webOrigin: backend.url }, keepWrites: false });
  await backend.signIn(page, users[0].uid, '/daq', /\/daq$/);
  await page.waitForFunction(() => window.__kinetrix?.daq !== undefined);
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Add recordings', exact: true }).click();
  const ready = page.evaluate(() => window.__kinetrix.daq.whenReady(0));
  await (await chooser).setFiles(file);
  await ready;
  // Let the dashboards' first requests settle.
  await page.waitForTimeout(2000);

  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  // The JavaScript heap with the backing stores of its typed arrays.
  const heap = async () => {
    const usage = await cdp.send('Runtime.getHeapUsage');
    return usage.usedSize + (usage.backingStorageSize ?? 0);
  };

  const times = [];
  const factors = [];
  const phases = { readMs: [], textMs: [], saveMs: [] };
  let bytes = 0;
  for (let round = 0; round <= RUNS; round++) {
    await page.evaluate((path) => {
      delete window.__kinetrixStandIn.written[path];
      window.__kinetrixStandIn.calls.length = 0;
    }, SAVED);
    await cdp.send('HeapProfiler.collectGarbage');
    const base = await heap();
    await page.evaluate((path) => window.__kinetrixStandIn.dialogs.save.push(path), SAVED);
    await page.getByRole('button', { name: 'Recording menu' }).click();
    const start = Date.now();
    await page.getByRole('menuitem', { name: 'Download CSV' }).click();
    let peak = base;
    for (;;) {
      peak = Math.max(peak, await heap());
      const written = await page.evaluate((path) => window.__kinetrixStandIn.written[path] ?? 0, SAVED);
      if (written) {
        bytes = written;
        break;
      }
      if (Date.now() - start > 120_000) throw new Error('the export did not finish within 2 minutes');
      await new Promise((r) => setTimeout(r, 50));
    }
    const ms = Date.now() - start;
    // The first round compiles the export's code paths; it is not counted.
    if (round === 0) continue;
    times.push(ms);
    factors.push((peak - base) / bytes);
    const last = await page.evaluate(() => ({ ...window.__kinetrix.exports.lastCsvExport }));
    for (const key of Object.keys(phases)) phases[key].push(last[key]);
  }
  console.log(
    `daq CSV export: 10-minute 2 kHz recording, ${(bytes / 1e6).toFixed(0)} MB of CSV, ${RUNS} runs; ` +
      `peak JS heap above the start ${Math.max(...factors).toFixed(2)}× the file (goal under ${MEMORY_FACTOR}×)`,
  );
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)].toFixed(0);
  console.log(
    `daq CSV export: medians: reading the columns from the engine ${median(phases.readMs)} ms, writing the text ` +
      `${median(phases.textMs)} ms, saving through the shell ${median(phases.saveMs)} ms`,
  );
  printFigures('daq CSV export: click to file written', times, BUDGET_MS);
} finally {
  await browser.close();
  await backend.stop();
  rmSync(work, { recursive: true, force: true });
}
