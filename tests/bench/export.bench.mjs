// The editor's two exports in Chromium, from the button press to the file
// write the shell is asked for:
// - "Export to Excel" of a bike with 10 sizes and 5 flip-chip configurations
//   (every configuration solved by the real solver, the workbook written):
//   budget under 1 s; the first press also fetches the spreadsheet writer;
// - "Download Kinematic Results" of the bike's stored 0.5 mm result: the text
//   built under 10 ms; the press to the file write is printed beside it.
//
// The shell is played by the browser tests' stand-in; the back-end serves the test site.
import { readFileSync } from 'node:fs';
import { chromium } from '@playwright/test';
import { bridgeStandInScript } from '../e2e/support/bridge-stand-in-page.mjs';
import { startBackend } from './backend.mjs';
import { buildTestSite, printFigures } from './chromium.mjs';

const RUNS = Number(process.env.KINETRIX_BENCH_RUNS ?? 10);
const CSV_RUNS = Number(process.env.KINETRIX_BENCH_RUNS ?? 50);
const ARGS = ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync'];

/** The six-bar bench bike (60 mm of shock stroke solved every 0.5 mm) with 10 sizes, reach 5 mm apart, and 5 configurations. */
function benchBikeFile() {
  const doc = JSON.parse(readFileSync(new URL('../../pivrax/tests/fixtures/bikes/six-bar-bench.json', import.meta.url), 'utf8'));
  if (doc.drivetrainInfo.derailleur?.presetId) doc.drivetrainInfo.derailleur = doc.drivetrainInfo.derailleur.presetId;
  Object.assign(doc, { brand: 'Bench', modelYear: '2026', modelName: 'Export bike', version: '1' });
  for (const [key, row] of Object.entries(doc.geometry)) {
    doc.geometry[key] = Array.from({ length: 10 }, (_, i) =>
      key === 'name' ? `S${i + 1}` : key === 'reach' ? row[0] + 5 * i : row[Math.min(i, row.length - 1)],
    );
  }
  const [first] = doc.solverInfo.chipConfigs;
  doc.solverInfo.chipConfigs = [
    first,
    ...[2, 4, 6, 8].map((fork, i) => ({ ...first, name: `Fork +${fork}`, forkLength: fork, offset: i })),
  ];
  return JSON.stringify(doc);
}

/** Presses the button in the page and answers the time to the shell's file write. */
async function timedPress(page, selector, name, path) {
  return page.evaluate(
    ({ selector, name, path }) =>
      new Promise((resolve, reject) => {
        const shell = window.__kinetrixStandIn;
        shell.dialogs.save.push(path);
        const calls = shell.calls;
        const button = [...document.querySelectorAll(`${selector} button`)].find((b) => b.textContent?.trim() === name);
        if (!button) return reject(new Error(`No button ${name}`));
        const t0 = performance.now();
        calls.push = function (call) {
          if (call.name === 'plugin:fs|write_file') {
            delete calls.push;
            resolve(performance.now() - t0);
          }
          return Array.prototype.push.call(this, call);
        };
        button.click();
        setTimeout(() => reject(new Error(`${name}: no file written`)), 20_000);
      }),
    { selector, name, path },
  );
}

const backend = await startBackend({ webRoot: buildTestSite() });
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ARGS });
try {
  const { users } = await backend.control('POST', 'users', {
    users: [{ email: 'bench-export@example.org', emailVerified: true, createdAt: Date.UTC(2026, 10, 29) }],
  });
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  page.on('pageerror', (e) => console.error(`page error: ${e.message}`));
  await page.addInitScript(bridgeStandInScript, { location: { kind: 'local', apiOrigin: backend.url, webOrigin: backend.url } });
  await backend.signIn(page, users[0].uid, '/login', /\/main$/);

  await page.evaluate(
    ({ path, text }) => {
      window.__kinetrixStandIn.files[path] = text;
      window.__kinetrixStandIn.dialogs.open.push(path);
      window.__benchOpened = window.__kinetrix.bikes.whenCount(1);
    },
    { path: '/home/rider/export-bench.tarvo', text: benchBikeFile() },
  );
  await page.keyboard.press('Control+Shift+O');
  await page.evaluate(() => window.__benchOpened);

  await page.getByRole('tab', { name: 'Modify' }).click();
  const modify = '.editor__left [data-panel="modify-inputs"]';
  await page.locator(modify).getByRole('button', { name: 'Export to Excel' }).waitFor();
  const first = await timedPress(page, modify, 'Export to Excel', '/home/rider/bench-0.xlsx');
  const sheets = [];
  for (let i = 1; i <= RUNS; i++) sheets.push(await timedPress(page, modify, 'Export to Excel', `/home/rider/bench-${i}.xlsx`));
  printFigures('workbook, 10 sizes x 5 configurations: press to file write', sheets, 1000);
  console.log(`  first export (fetching the spreadsheet writer): ${first.toFixed(1)} ms`);

  await page.getByRole('tab', { name: 'Layout' }).click();
  const panel = '[data-panel="exports"]';
  if (!(await page.locator(panel).isVisible())) await page.getByRole('button', { name: 'Access Controls and Export' }).click();
  await page.locator(panel).waitFor();
  const csv = [];
  for (let i = 0; i < CSV_RUNS + 5; i++) {
    const ms = await timedPress(page, panel, 'Download Kinematic Results', `/home/rider/bench-${i}.csv`);
    if (i >= 5) csv.push(ms);
  }
  const written = await page.evaluate(() => window.__kinetrixStandIn.files['/home/rider/bench-5.csv']);
  const text = Buffer.from(written.slice('base64:'.length), 'base64').toString('utf8');
  const shock = text.trim().split('\n').slice(1).map((l) => Number(l.split(',')[0]));
  const built = await page.evaluate(() =>
    performance.getEntriesByName('kinetrix:kinematic-csv-text').map((e) => e.duration),
  );
  printFigures('kinematic results file, 0.5 mm result: text built', built.slice(5), 10);
  printFigures('kinematic results file: press to file write (dialog, bytes, write)', csv, 50);
  console.log(
    `  ${shock.length} samples to ${shock.at(-1)?.toFixed(1)} mm of shock travel (${((shock.at(-1) ?? 0) / Math.max(1, shock.length - 1)).toFixed(2)} mm apart), ${(text.length / 1024).toFixed(1)} KB`,
  );
} finally {
  await browser.close();
  await backend.stop();
}
