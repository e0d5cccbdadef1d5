// Opening a bike file of 1 MiB: from the moment the shell's open dialog
// answers with the path to the moment the bike is open in the page (read
// through the bridge, parsed, checked, put in the open-bike store with its
// recompute steps and solve). Goal: under 200 ms.
//
// The shell is played by the browser tests' stand-in (files in memory,
// scripted dialogs); the back-end serves the test site, as for the page-start
// benchmark.
import { chromium } from '@playwright/test';
import { bridgeStandInScript } from '../e2e/support/bridge-stand-in-page.mjs';
import { startBackend } from './backend.mjs';
import { buildTestSite, printFigures } from './chromium.mjs';

const RUNS = Number(process.env.KINETRIX_BENCH_RUNS ?? 15);
const BUDGET_MS = 200;
const FILE_BYTES = 1024 * 1024;
const PATH = '/home/rider/bikes/large.tarvo';
const ARGS = ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync'];

const backend = await startBackend({ webRoot: buildTestSite() });
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ARGS });
try {
  const { users } = await backend.control('POST', 'users', {
    users: [{ email: 'bench-files@example.org', emailVerified: true, createdAt: Date.UTC(2026, 10, 29) }],
  });
  const page = await browser.newPage();
  page.on('pageerror', (e) => console.error(`page error: ${e.message}`));
  const location = { kind: 'local', apiOrigin: backend.url, webOrigin: backend.url };
  await page.addInitScript(bridgeStandInScript, { location });
  await backend.signIn(page, users[0].uid, '/login', /\/main$/);

  // A bike file of at least 1 MiB: a named bike with as many flip-chip
  // configurations as it takes, written as the save command writes it.
  const size = await page.evaluate(
    ({ path, bytes }) => {
      const bike = JSON.parse(
        window.__kinetrix.bikes.fileText({ brand: 'Bench', modelYear: '2025', modelName: 'Large', version: '1.0' }),
      );
      const chip = bike.solverInfo.chipConfigs[0];
      const withChips = (n) => {
        bike.solverInfo.chipConfigs = [chip, ...Array.from({ length: n }, (_, i) => ({ ...chip, name: `Chip ${i + 1}` }))];
        return JSON.stringify(bike, null, '\t');
      };
      const length = (text) => new TextEncoder().encode(text).length;
      const one = length(withChips(1));
      const perChip = length(withChips(2)) - one;
      let n = Math.max(1, Math.ceil((bytes - one) / perChip) + 1);
      let text = withChips(n);
      while (length(text) < bytes) text = withChips(++n);
      window.__kinetrixStandIn.files[path] = text;
      return new TextEncoder().encode(text).length;
    },
    { path: PATH, bytes: FILE_BYTES },
  );

  const samples = [];
  for (let i = 0; i < RUNS + 1; i++) {
    await page.evaluate((path) => {
      window.__kinetrix.bikes.close();
      window.__kinetrixStandIn.dialogs.open.push(path);
      window.__benchOpened = window.__kinetrix.bikes.whenCount(1);
    }, PATH);
    await page.keyboard.press('Control+Shift+O');
    const sample = await page.evaluate(async () => {
      const openedAt = await window.__benchOpened;
      const answeredAt = window.__kinetrixStandIn.openAnsweredAt.at(-1);
      return openedAt - answeredAt;
    });
    // The first open compiles the code paths; it is not counted.
    if (i > 0) samples.push(sample);
  }
  const [bike] = await page.evaluate(() => window.__kinetrix.bikes.list());
  if (!bike || bike.filePath !== PATH) throw new Error(`the file did not open as a local bike: ${JSON.stringify(bike)}`);
  printFigures(`bike file of ${(size / 1024 / 1024).toFixed(2)} MiB: dialog answer to open bike`, samples, BUDGET_MS);
} finally {
  await browser.close();
  await backend.stop();
}
