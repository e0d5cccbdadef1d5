// The canvas drag on the editor page with six bikes open and the charts
// shown: 300 pointer moves at 60 Hz over a point of the six-bar bench bike,
// each timed from the handling of its pointer event to the end of the
// drawing of the frame that shows it (budget p95 under 16 ms), and the
// changes the drag makes to the bike tab strip (the tabs do not re-render on
// each solve: only the unsaved mark appears once).
//
// The shell is played by the browser tests' stand-in (the six bike files are
// opened through its open dialog); the back-end serves the test site.
import { readFileSync } from 'node:fs';
import { chromium } from '@playwright/test';
import { bridgeStandInScript } from '../e2e/support/bridge-stand-in-page.mjs';
import { startBackend } from './backend.mjs';
import { buildTestSite, printFigures } from './chromium.mjs';

const MOVES = 300;
const MOVE_MS = 1000 / 60;
const BUDGET_MS = 16;
const ARGS = ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync'];

const fixture = JSON.parse(readFileSync(new URL('../../pivrax/tests/fixtures/bikes/six-bar-bench.json', import.meta.url), 'utf8'));
const bikeFile = (i) => JSON.stringify({ ...fixture, brand: 'Bench', modelYear: '2026', modelName: `Six bar ${i + 1}`, version: '1' }, null, '\t');

/** In the page: pointer event handling to the end of the next drawing of any canvas layer, and the tab strip's DOM changes. */
function installProbe() {
  const probe = { pending: [], latencies: [], tabChanges: 0 };
  window.addEventListener('pointermove', () => probe.pending.push(performance.now()), { capture: true, passive: true });
  for (const layer of window.__kinetrix.stage.getLayers()) {
    layer.on('draw', () => {
      const now = performance.now();
      for (const handled of probe.pending) probe.latencies.push(now - handled);
      probe.pending = [];
    });
  }
  new MutationObserver((records) => (probe.tabChanges += records.length)).observe(document.querySelector('.bike-tabs'), {
    subtree: true,
    childList: true,
    characterData: true,
    attributes: true,
  });
  window.__probe = probe;
}

const backend = await startBackend({ webRoot: buildTestSite() });
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ARGS });
try {
  const { users } = await backend.control('POST', 'users', {
    users: [{ email: 'bench-editor@example.org', emailVerified: true, createdAt: Date.UTC(2026, 10, 29) }],
  });
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  page.on('pageerror', (e) => console.error(`page error: ${e.message}`));
  await page.addInitScript(bridgeStandInScript, { location: { kind: 'local', apiOrigin: backend.url, webOrigin: backend.url } });
  await backend.signIn(page, users[0].uid, '/login', /\/main$/);

  for (let i = 0; i < 6; i++) {
    const path = `/home/rider/bench-${i}.tarvo`;
    await page.evaluate(
      ({ path, text, count }) => {
        window.__kinetrixStandIn.files[path] = text;
        window.__kinetrixStandIn.dialogs.open.push(path);
        window.__benchOpened = window.__kinetrix.bikes.whenCount(count);
      },
      { path, text: bikeFile(i), count: i + 1 },
    );
    await page.keyboard.press('Control+Shift+O');
    await page.evaluate(() => window.__benchOpened);
  }
  await page.waitForFunction(() => document.querySelectorAll('.bike-tab').length === 6 && !!document.querySelector('.editor__charts canvas'));
  await page.waitForFunction(() => !!window.__kinetrix?.stage && window.__kinetrix.stage.find(() => true).length > 50, null, { timeout: 60_000 });
  await page.evaluate(installProbe);

  const pointAt = () =>
    page.evaluate(() => {
      const stage = window.__kinetrix.stage;
      const node = stage.find((n) => n.getAttr('point') === 9 && n.isVisible() && n.draggable())[0];
      if (!node) throw new Error('No draggable node of point 9');
      const box = stage.container().getBoundingClientRect();
      const at = node.getAbsolutePosition();
      return { x: box.left + at.x, y: box.top + at.y };
    });
  const cdp = await page.context().newCDPSession(page);
  // A warm-up drag, then the timed one.
  for (const timed of [false, true]) {
    const start = await pointAt();
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    await page.evaluate(() => {
      window.__probe.pending = [];
      window.__probe.latencies = [];
      window.__probe.tabChanges = 0;
    });
    const t0 = performance.now();
    const sent = [];
    for (let i = 0; i < MOVES; i++) {
      const wait = t0 + i * MOVE_MS - performance.now();
      if (wait > 0) await new Promise((r) => setTimeout(r, wait));
      const x = start.x + 25 * Math.sin(i / 15);
      const y = start.y + 15 * Math.sin(i / 23);
      // Sent without waiting, so that moves arrive at 60 Hz however long one takes.
      sent.push(cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y, button: 'left', buttons: 1 }));
    }
    await Promise.all(sent);
    await page.mouse.up();
    await page.waitForTimeout(150);
    if (!timed) continue;
    const { latencies, tabChanges } = await page.evaluate(() => window.__probe);
    printFigures('editor, six bikes and the charts: point drag, event to drawn frame', latencies, BUDGET_MS);
    console.log(`  tab strip DOM changes during the ${MOVES}-move drag: ${tabChanges}`);
  }
} finally {
  await browser.close();
  await backend.stop();
}
