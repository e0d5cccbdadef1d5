// Start-up of the page with a restored session: from navigation start to the
// mounted application, and to the first auth state settled (the routed page
// replaces the loader then). Goal: first usable page under 1.5 s.
//
// The back-end serves the test site (tests/bench/chromium.mjs builds it), so
// the page reaches the back-end at its own origin, as the web build does.
import { chromium } from '@playwright/test';
import { startBackend } from './backend.mjs';
import { buildTestSite, printFigures } from './chromium.mjs';

const RUNS = Number(process.env.KINETRIX_BENCH_RUNS ?? 10);
const BUDGET_MS = 1500;
const ARGS = ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync'];

const backend = await startBackend({ webRoot: buildTestSite() });
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ARGS });
try {
  const { users } = await backend.control('POST', 'users', {
    users: [{ email: 'bench@example.org', emailVerified: true, claims: { team_id: 'bench-team', team_perm: 1 } }],
  });
  const page = await browser.newPage();
  await backend.signIn(page, users[0].uid, '/login', /\/main$/);

  const mark = (name) => page.evaluate((n) => performance.getEntriesByName(n)[0]?.startTime ?? null, name);
  const mounted = [];
  const authChecked = [];
  for (let i = 0; i < RUNS + 1; i++) {
    await page.goto(`${backend.url}/main`);
    await page.waitForFunction(() => performance.getEntriesByName('kinetrix:auth-checked').length > 0, null, { timeout: 15_000 });
    await page.waitForSelector('[data-page="main"]', { state: 'attached' });
    if (page.url() !== `${backend.url}/main`) throw new Error(`the restored session landed on ${page.url()}`);
    // The first load fills the browser's caches; it is not counted.
    if (i === 0) continue;
    mounted.push(await mark('kinetrix:mounted'));
    authChecked.push(await mark('kinetrix:auth-checked'));
  }
  printFigures('page start: navigation start to mounted', mounted, BUDGET_MS);
  printFigures('page start: navigation start to authChecked (restored)', authChecked, BUDGET_MS);
} finally {
  await browser.close();
  await backend.stop();
}
