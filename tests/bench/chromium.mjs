// A harness for benchmarks of the built page in Debian's Chromium: the test
// site built once, a kinetrix-backend serving it at its own origin (so the
// page talks to the back-end that serves it, with no shell), and a headless
// browser. Figures are printed by the benchmark, never asserted.
//
//   const site = await buildTestSite();                 // or an existing folder
//   const backend = await startBackend({ webRoot: site.dir });
//   const browser = await launchChromium();
//   ...
//   await browser.close(); await backend.stop(); site.remove();
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = fileURLToPath(new URL('../..', import.meta.url));

const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync'];

/**
 * Builds the test site (the application with its test-only hooks) into a
 * temporary folder, unless $KINETRIX_BENCH_SITE names one already built.
 * Answers {dir, remove()}; `remove` deletes only a folder it built.
 */
export async function buildTestSite() {
  const given = process.env.KINETRIX_BENCH_SITE;
  if (given) return { dir: resolve(given), remove() {} };
  const outDir = mkdtempSync(join(tmpdir(), 'kinetrix-bench-site-'));
  process.env.KINETRIX_TEST_SITE = '1';
  process.env.KINETRIX_SITE_OUT_DIR = outDir;
  process.env.KINETRIX_WASM_DIR ??= join(root, 'build/wasm');
  const { build } = await import('vite');
  // The configuration names its folders from the repository root.
  process.chdir(root);
  await build({ configFile: join(root, 'vite.config.ts'), logLevel: 'warn' });
  return { dir: outDir, remove: () => rmSync(outDir, { recursive: true, force: true }) };
}

/** The native build's kinetrix-backend ($KINETRIX_NATIVE_DIR, default build/native). */
export function backendBinary() {
  const native = resolve(root, process.env.KINETRIX_NATIVE_DIR ?? 'build/native');
  return join(native, 'backend/kinetrix-backend');
}

/**
 * Starts a kinetrix-backend on a free port with a temporary data folder and
 * its test control; with `webRoot` it serves that folder as its web site.
 * Answers {url, control(method, path, body), stop()}.
 */
export async function startBackend({ webRoot } = {}) {
  const binary = backendBinary();
  if (!existsSync(binary)) throw new Error(`kinetrix-backend is not built at ${binary}: run make native`);
  const work = mkdtempSync(join(tmpdir(), 'kinetrix-bench-backend-'));
  const data = join(work, 'data');
  const args = ['--data-dir', data, '--port', '0', '--test-control', ...(webRoot ? ['--web-root', webRoot] : [])];
  const child = spawn(binary, args, { stdio: ['ignore', 'pipe', 'ignore'] });
  const url = await new Promise((resolveUrl, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('kinetrix-backend did not report its URL within 10 s')), 10_000);
    child.stdout.on('data', (chunk) => {
      out += chunk.toString();
      const newline = out.indexOf('\n');
      if (newline < 0) return;
      clearTimeout(timer);
      resolveUrl(String(JSON.parse(out.slice(0, newline)).url));
    });
    child.on('exit', (code) => reject(new Error(`kinetrix-backend ended with ${code}`)));
  });
  const token = readFileSync(join(data, 'test-control.token'), 'utf8');
  async function control(method, path, body) {
    const response = await fetch(`${url}/__test/${path}`, {
      method,
      headers: { 'X-Test-Control': token, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`test control ${method} ${path} answered ${response.status}`);
    return answer;
  }
  async function stop() {
    const ended = new Promise((done) => child.once('exit', done));
    child.kill('SIGTERM');
    await Promise.race([ended, new Promise((done) => setTimeout(done, 5000))]);
    if (child.exitCode === null) child.kill('SIGKILL');
    rmSync(work, { recursive: true, force: true });
  }
  return { url, control, stop };
}

/** Headless Debian Chromium through Playwright. */
export async function launchChromium() {
  const { chromium } = await import('@playwright/test');
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
}

/** Median, minimum and maximum of a list of milliseconds, as one printed line. */
export function summary(label, values, width = 52) {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  const f = (v) => `${v.toFixed(1)} ms`;
  return `${label.padEnd(width)} median ${f(median)}  min ${f(sorted[0])}  max ${f(sorted.at(-1))}  (${values.length} runs)`;
}
