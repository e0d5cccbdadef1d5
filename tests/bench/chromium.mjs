// A small harness for benchmarks that run in Debian's Chromium: it builds
// the test site (the application plus the kit gallery and the canvas
// workbench) into a folder of its own, serves it on a free local port, starts
// /usr/bin/chromium through Playwright's library and hands a page to the
// benchmark. Figures are printed by the benchmark itself.
//
//   import { withChromiumPage, percentile } from '../../tests/bench/chromium.mjs';
//   await withChromiumPage('/canvas-workbench.html', async (page) => { ... });
//
// KINETRIX_BENCH_SITE_DIR (default build/bench-site) is where the site is
// built (Vite's one-build-per-project lock is off, so runs with folders of
// their own go side by side); KINETRIX_WASM_DIR chooses the engines' build as
// for every page build.
import { execFileSync } from 'node:child_process';
import { createReadStream, existsSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from '@playwright/test';

const root = fileURLToPath(new URL('../..', import.meta.url));
const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain',
};

let built = null;

/** Builds the test site once per process; answers its folder. */
export function buildTestSite() {
  if (built) return built;
  const out = resolve(root, process.env.KINETRIX_BENCH_SITE_DIR ?? 'build/bench-site');
  execFileSync('npx', ['vite', 'build', '--bypass-lock', '--logLevel', 'warn'], {
    cwd: root,
    stdio: ['ignore', 'ignore', 'inherit'],
    env: { ...process.env, KINETRIX_TEST_SITE: '1', KINETRIX_SITE_OUT_DIR: out },
  });
  built = out;
  return out;
}

/**
 * Bundles one page module (a path under web/) with Vite into a minified
 * script that sets the global `name`, for a benchmark to load in a blank page.
 */
export async function bundleModule(entry, name) {
  const { build } = await import('vite');
  const bundle = await build({
    configFile: false,
    root,
    logLevel: 'warn',
    resolve: { alias: { '@': `${root}web` } },
    define: { 'process.env.NODE_ENV': '"production"' },
    build: { write: false, minify: true, lib: { entry: `${root}${entry}`, name, formats: ['iife'], fileName: name } },
  });
  return (Array.isArray(bundle) ? bundle[0] : bundle).output.find((o) => o.type === 'chunk').code;
}

/** Serves a folder on 127.0.0.1 at a free port; answers its origin and a close function. */
export async function serveFolder(dir) {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? '/', 'http://local').pathname));
    let file = join(dir, path);
    if (!file.startsWith(dir) || !existsSync(file) || statSync(file).isDirectory()) file = join(dir, 'index.html');
    res.setHeader('content-type', TYPES[extname(file)] ?? 'application/octet-stream');
    createReadStream(file).pipe(res);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return { origin: `http://127.0.0.1:${port}`, close: () => new Promise((ok) => server.close(ok)) };
}

const ARGS = ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];

/** Opens `path` of the test site in Chromium and runs `fn(page)`; everything is closed afterwards. */
export async function withChromiumPage(path, fn, { viewport = { width: 1400, height: 900 }, deviceScaleFactor = 1 } = {}) {
  const site = await serveFolder(buildTestSite());
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ARGS });
  try {
    const context = await browser.newContext({ viewport, deviceScaleFactor });
    const page = await context.newPage();
    page.on('pageerror', (e) => console.error(`page error: ${e.message}`));
    await page.goto(`${site.origin}${path}`);
    return await fn(page);
  } finally {
    await browser.close();
    await site.close();
  }
}

/** The p-th percentile (0 to 100) of a list of numbers, by nearest rank. */
export function percentile(values, p) {
  if (values.length === 0) return Number.NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
}

/** One line of figures: median, p95 and max of the samples against a budget. */
export function printFigures(label, samples, budgetMs) {
  const p95 = percentile(samples, 95);
  const verdict = p95 < budgetMs ? 'within' : 'OVER';
  console.log(
    `${label.padEnd(58)} median ${percentile(samples, 50).toFixed(2)} ms, p95 ${p95.toFixed(2)} ms, max ${Math.max(...samples).toFixed(2)} ms ` +
      `(${samples.length} samples; budget p95 < ${budgetMs} ms: ${verdict})`,
  );
}
