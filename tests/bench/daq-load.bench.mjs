// A recording from the moment its file is chosen on the data-logger page to
// its run being "ready" (decoded and processed) through the page's stores,
// against the engine's own decode and processing of the same file in a worker
// of its own. Goal: the stores add under 100 ms to the engine's time.
// The second figure adds up the page's own steps between the worker's
// messages of the same load (file chosen to "keep" sent, "decoded" to
// "process" sent, the "process" reply to "ready"): the same share without the
// noise of comparing two separate runs of the engine.
//
// The recording is 10 minutes at 2 kHz, written by the engine's generator
// (the native build's `sondrel`, $KINETRIX_NATIVE_DIR, default build/native).
// The back-end serves the test site, so the page reaches it at its own origin.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from '@playwright/test';
import { startBackend } from './backend.mjs';
import { buildTestSite, percentile, printFigures } from './chromium.mjs';

const RUNS = Number(process.env.KINETRIX_BENCH_RUNS ?? 10);
const BUDGET_MS = 100;
const ARGS = ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync'];
const root = fileURLToPath(new URL('../..', import.meta.url));
const sondrel = join(resolve(root, process.env.KINETRIX_NATIVE_DIR ?? 'build/native'), 'sondrel/sondrel');

const work = mkdtempSync(join(tmpdir(), 'kinetrix-daq-bench-'));
const file = join(work, 'ride-10min-2khz.csv');
execFileSync(sondrel, ['generate', 'v5', file, '--rows', String(10 * 60 * 2000), '--rate', '2000', '--seed', '7', '--first-sample', '30000']);

const backend = await startBackend({ webRoot: buildTestSite() });
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ARGS });
try {
  const { users } = await backend.control('POST', 'users', { users: [{ email: 'daq-bench@example.org', emailVerified: true }] });
  const page = await browser.newPage();
  page.on('pageerror', (e) => console.error(`page error: ${e.message}`));
  await backend.signIn(page, users[0].uid, '/daq', /\/daq$/);
  await page.waitForFunction(() => window.__kinetrix?.daq !== undefined);

  const overhead = [];
  const storesMs = [];
  const engineMs = [];
  const pageShare = [];
  const phases = { storesDecode: [], storesProcess: [], engineDecode: [], engineProcess: [] };
  for (let round = 0; round <= RUNS; round++) {
    // The two measurements take turns at going first, so that neither always meets a warmer machine.
    const engineFirst = round % 2 === 1;
    const engine0 = engineFirst && round > 0 ? await page.evaluate(() => window.__kinetrix.daq.timeEngine()) : null;
    // Each round loads the file as a first recording: the last round's run is removed before the clock starts.
    if (round > 0) {
      await page.getByRole('button', { name: 'Recording menu' }).click();
      await page.getByRole('menuitem', { name: 'Remove recording' }).click();
      await page.waitForTimeout(200);
    }
    const revision = await page.evaluate(() => window.__kinetrix.daq.state().session.revision);
    const chooser = page.waitForEvent('filechooser');
    await page.getByRole('button', { name: 'Add recordings', exact: true }).click();
    const ready = page.evaluate((r) => window.__kinetrix.daq.whenReady(r), revision);
    await (await chooser).setFiles(file);
    const readyAt = await ready;
    const addedAt = await page.evaluate(() => window.__kinetrix.daq.addedAt);
    const state = await page.evaluate(() => window.__kinetrix.daq.state().session);
    if (state.status !== 'ready') throw new Error(`the run ended ${state.status}: ${state.error}`);
    // Let the run's analysis and distance axis, asked once it is ready, finish first.
    await page.waitForTimeout(1000);
    const engine = engine0 ?? (await page.evaluate(() => window.__kinetrix.daq.timeEngine()));
    // The first round fills the browser's caches and compiles the engine; it is not counted.
    if (round === 0) continue;
    const stores = readyAt - addedAt;
    const at = await page.evaluate(() => window.__kinetrix.daq.statusAt);
    phases.storesDecode.push(at.processing - addedAt);
    phases.storesProcess.push(readyAt - at.processing);
    phases.engineDecode.push(engine.decodeMs);
    phases.engineProcess.push(engine.processMs);
    const { sent, received } = await page.evaluate(() => window.__kinetrix.daq.traffic);
    pageShare.push(sent.keep - addedAt + (sent.process - received.decoded) + (readyAt - received.process));
    const own = engine.decodeMs + engine.processMs;
    storesMs.push(stores);
    engineMs.push(own);
    overhead.push(stores - own);
  }
  const mb = (statSync(file).size / 1e6).toFixed(0);
  const median = (list) => percentile(list, 50).toFixed(0);
  console.log(
    `daq load: 10-minute 2 kHz recording (${mb} MB), ${RUNS} runs, medians: engine's own decode ${median(phases.engineDecode)} ms + ` +
      `processing ${median(phases.engineProcess)} ms = ${median(engineMs)} ms; through the stores, file chosen to decoded ` +
      `${median(phases.storesDecode)} ms + to "ready" ${median(phases.storesProcess)} ms = ${median(storesMs)} ms`,
  );
  // On a busy machine the paired differences carry the noise of two runs; the fastest of each is steadier.
  const fastest = (list) => Math.min(...list);
  console.log(
    `daq load: fastest run through the stores ${fastest(storesMs).toFixed(0)} ms, fastest engine run ${fastest(engineMs).toFixed(0)} ms: ` +
      `${(fastest(storesMs) - fastest(engineMs)).toFixed(0)} ms apart (goal under ${BUDGET_MS} ms)`,
  );
  printFigures('daq load: stores beyond the engine, file chosen to "ready"', overhead, BUDGET_MS);
  printFigures('daq load: the stores\' own main-thread steps (keep, process, ready)', pageShare, BUDGET_MS);
} finally {
  await browser.close();
  await backend.stop();
  rmSync(work, { recursive: true, force: true });
}
