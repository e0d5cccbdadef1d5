// Start-up of the page with a restored session: from navigation start to the
// mounted application, and to the first auth state settled (the routed page
// replaces the loader then). Goal: first usable page under 1.5 s.
import { buildTestSite, launchChromium, startBackend, summary } from './chromium.mjs';

const RUNS = Number(process.env.KINETRIX_BENCH_RUNS ?? 10);

const site = await buildTestSite();
const backend = await startBackend({ webRoot: site.dir });
const browser = await launchChromium();
try {
  const { users } = await backend.control('POST', 'users', {
    users: [{ email: 'bench@example.org', emailVerified: true, claims: { team_id: 'bench-team', team_perm: 1 } }],
  });
  const uid = users[0].uid;
  const page = await browser.newPage();
  await page.goto(`${backend.url}/login`);
  const { token } = await backend.control('POST', 'custom-tokens', { uid });
  await page.waitForFunction(() => typeof window.__kinetrix?.signIn === 'function');
  await page.evaluate((t) => window.__kinetrix.signIn(t), token);
  await page.waitForURL(/\/main$/);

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
  console.log(summary('page start: navigation start to mounted', mounted));
  console.log(summary('page start: navigation start to authChecked (restored)', authChecked));
} finally {
  await browser.close();
  await backend.stop();
  site.remove();
}
