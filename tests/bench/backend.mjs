// A kinetrix-backend for benchmarks of the built page: a free port, a
// temporary data folder and its test control; with `webRoot` it serves that
// folder as its web site, so the page talks to the back-end that serves it
// (no shell needed).
//
//   const backend = await startBackend({ webRoot: buildTestSite() });
//   await backend.control('POST', 'users', { users: [...] });
//   ...
//   await backend.stop();
//
// The program is the native build's ($KINETRIX_NATIVE_DIR, default build/native).
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../..', import.meta.url));

export function backendBinary() {
  return join(resolve(root, process.env.KINETRIX_NATIVE_DIR ?? 'build/native'), 'backend/kinetrix-backend');
}

/** Starts the back-end; answers {url, control(method, path, body), signIn(page, uid, path, landing), stop()}. */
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
  /**
   * Opens `path` in `page`, signs `uid` in through the page's test hook and
   * waits for the page the sign-in lands on (`landing`, a pattern of its URL).
   */
  async function signIn(page, uid, path, landing) {
    await page.goto(`${url}${path}`);
    const { token } = await control('POST', 'custom-tokens', { uid });
    await page.waitForFunction(() => typeof window.__kinetrix?.signIn === 'function');
    await page.evaluate((t) => window.__kinetrix.signIn(t), token);
    await page.waitForURL(landing);
  }
  async function stop() {
    const ended = new Promise((done) => child.once('exit', done));
    child.kill('SIGTERM');
    await Promise.race([ended, new Promise((done) => setTimeout(done, 5000))]);
    if (child.exitCode === null) child.kill('SIGKILL');
    rmSync(work, { recursive: true, force: true });
  }
  return { url, control, signIn, stop };
}
