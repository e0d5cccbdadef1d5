// Scrolling the spring page's table through a 2 MiB force-curve file in
// Debian's Chromium: the file as read (every one of its rows in the table)
// and, after "Process Data", a long spring resampled every 0.1 mm. The table
// is scrolled by a steady step on every display frame from top to bottom and
// back; each frame's interval is timed (at display rate when p95 stays within
// one 60 Hz frame), and each frame is checked to show table rows at the top,
// middle and bottom of the view rather than empty space.
//
//   node tests/bench/spring-scroll.bench.mjs
//
// The page is the test site served by the native build's back-end, signed in
// through the test hook.
import { chromium } from '@playwright/test';
import { bridgeStandInScript } from '../e2e/support/bridge-stand-in-page.mjs';
import { startBackend } from './backend.mjs';
import { buildTestSite, printFigures } from './chromium.mjs';

const FRAMES = Number(process.env.KINETRIX_BENCH_FRAMES ?? 600);
// One 60 Hz frame (16.7 ms) and a millisecond of the browser's timer jitter.
const BUDGET_MS = 17.7;
const ARGS = ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync'];

/** A CSV just under 2 MiB: a header, then displacement and four forces; `step` mm between rows. */
function csvText(step) {
  const lines = ['Displacement (mm),0 spacers,1 spacer,2 spacers,3 spacers'];
  let size = lines[0].length + 1;
  for (let i = 0; ; i++) {
    const f = [0, 1, 2, 3].map((k) => (i * 0.05 * (1 + k / 10) + Math.sin(i / 50) * 3).toFixed(3));
    const line = `${(i * step).toFixed(4)},${f.join(',')}`;
    if (size + line.length + 1 > 2_097_152) break;
    lines.push(line);
    size += line.length + 1;
  }
  return lines.join('\n');
}

/** In the page: scrolls the table down and up over `frames` display frames; frame intervals and frames showing blank space. */
function scrollThrough(frames) {
  const box = document.querySelector('.create-spring__table-wrap');
  const rect = box.getBoundingClientRect();
  const head = document.querySelector('.create-spring__table thead').getBoundingClientRect().height;
  const probes = [rect.top + head + 4, rect.top + (rect.height + head) / 2, rect.bottom - 4];
  const x = rect.left + Math.min(rect.width, box.scrollWidth) / 2;
  const range = box.scrollHeight - box.clientHeight;
  const step = (2 * range) / frames;
  return new Promise((done) => {
    const intervals = [];
    let blank = 0;
    let last = 0;
    let frame = 0;
    function tick(now) {
      if (last) intervals.push(now - last);
      last = now;
      // What the previous frame drew: a data row under each probe.
      if (frame > 0 && probes.some((y) => !document.elementFromPoint(x, y)?.closest('tr[data-row]'))) blank++;
      if (frame === frames) return done({ intervals, blank, range, rows: Number(document.querySelector('.create-spring__table').getAttribute('aria-rowcount')) - 1 });
      const down = frame < frames / 2;
      box.scrollTop = down ? (frame + 1) * step : range - (frame + 1 - frames / 2) * step;
      frame++;
      requestAnimationFrame(tick);
    }
    requestAnimationFrame(tick);
  });
}

const backend = await startBackend({ webRoot: buildTestSite() });
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ARGS });
try {
  const { users } = await backend.control('POST', 'users', { users: [{ email: 'bench-spring@example.org', emailVerified: true }] });
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.on('pageerror', (e) => console.error(`page error: ${e.message}`));
  await page.addInitScript(bridgeStandInScript, { location: { kind: 'local', apiOrigin: backend.url, webOrigin: backend.url } });
  await backend.signIn(page, users[0].uid, '/login?next=/spring', /\/spring$/);

  const cases = [
    { label: 'as read', step: 0.0011, process: false },
    { label: 'processed, a 6.6 m curve', step: 0.11, process: true },
  ];
  for (const { label, step, process } of cases) {
    const text = csvText(step);
    await page.getByLabel('Spring Data File').setInputFiles({ name: 'bench.csv', mimeType: 'text/csv', buffer: Buffer.from(text) });
    await page.waitForSelector('.create-spring__table tbody tr[data-row]');
    if (process) {
      await page.getByRole('button', { name: 'Process Data' }).click();
      await page.waitForFunction(() => document.querySelector('.create-spring__table thead input')?.value === 'Disp. (mm)');
    }
    await page.evaluate(() => (document.querySelector('.create-spring__table-wrap').scrollTop = 0));
    // Once untimed, so the page's code is compiled, then the timed run.
    await page.evaluate(scrollThrough, 60);
    const out = await page.evaluate(scrollThrough, FRAMES);
    const drawn = await page.evaluate(() => window.__kinetrix.spring.drawnRows());
    console.log(
      `spring table ${label}: ${(text.length / 1_048_576).toFixed(2)} MiB, ${out.rows} rows, ${(out.range / 1000).toFixed(0)} k px scrolled down and up in ${FRAMES} frames; ` +
        `${drawn} rows drawn at a time; frames showing blank space: ${out.blank}`,
    );
    printFigures(`spring table ${label}: frame interval while scrolling`, out.intervals, BUDGET_MS);
  }
} finally {
  await browser.close();
  await backend.stop();
}
