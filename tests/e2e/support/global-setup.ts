// Starts one kinetrix-backend for the whole run: the native build's program
// on a port the system picks, a temporary data folder, its test control, and
// the web build of the page at its origin.
// Tests find it through KINETRIX_BACKEND_URL and KINETRIX_BACKEND_CONTROL_TOKEN.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, openSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { geometryPage, startPageServer } from './geometry-pages';

export function backendBinary(): string {
  const build = process.env.KINETRIX_BUILD ?? 'build';
  return process.env.KINETRIX_BACKEND_BIN ?? resolve(build, 'native/backend/kinetrix-backend');
}

export default async function globalSetup(): Promise<() => Promise<void>> {
  const binary = backendBinary();
  if (!existsSync(binary)) {
    throw new Error(`kinetrix-backend is not built at ${binary}: run make native, or set KINETRIX_BACKEND_BIN`);
  }
  const work = mkdtempSync(join(tmpdir(), 'kinetrix-e2e-backend-'));
  const data = join(work, 'data');
  // The page under test comes from vite preview, an origin of its own.
  const pageOrigin = `http://127.0.0.1:${Number(process.env.KINETRIX_E2E_PORT ?? 4317)}`;
  const log = openSync(join(work, 'backend.log'), 'a');
  // Mail is kept for its addressee, as in the application: the verification
  // page lists it. KINETRIX_WEB_ROOT serves a web build of the page in place
  // of the one compiled into the back-end (make test-e2e names the fresh one).
  // Every journey signs in from this one machine, which the back-end counts as
  // one client address: the suite's hundreds of sign-ins get a larger allowance.
  const args = ['--data-dir', data, '--port', '0', '--test-control', '--local-mail', '--allow-origin', pageOrigin];
  args.push('--sign-in-limit', '2000');
  // Geometry imports fetch their pages from a loopback https server of the run.
  const pages = await startPageServer(work);
  args.push('--import-test-server', `${pages.port}:${pages.caFile}`);
  process.env.KINETRIX_GEOMETRY_PAGE = geometryPage();
  if (process.env.KINETRIX_WEB_ROOT) args.push('--web-root', resolve(process.env.KINETRIX_WEB_ROOT));
  const child = spawn(binary, args, {
    stdio: ['ignore', 'pipe', log],
  });
  const stdout = child.stdout;
  if (!stdout) throw new Error('kinetrix-backend was started without a pipe for its output');
  const url = await new Promise<string>((resolveUrl, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('kinetrix-backend did not report its URL within 10 s')), 10_000);
    stdout.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      const newline = out.indexOf('\n');
      if (newline < 0) return;
      clearTimeout(timer);
      try {
        resolveUrl(String((JSON.parse(out.slice(0, newline)) as { url: unknown }).url));
      } catch (error) {
        reject(new Error(`kinetrix-backend printed an unreadable line: ${String(error)}`));
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`kinetrix-backend ended with ${code}; see ${join(work, 'backend.log')}`));
    });
  });
  process.env.KINETRIX_BACKEND_URL = url;
  process.env.KINETRIX_BACKEND_CONTROL_TOKEN = readFileSync(join(data, 'test-control.token'), 'utf8');
  // Journeys attach the back-end's log to a failure report.
  process.env.KINETRIX_BACKEND_LOG = join(work, 'backend.log');

  return async () => {
    const ended = new Promise((done) => child.once('exit', done));
    child.kill('SIGTERM');
    await Promise.race([ended, new Promise((done) => setTimeout(done, 5000))]);
    if (child.exitCode === null) child.kill('SIGKILL');
    await pages.close();
    rmSync(work, { recursive: true, force: true });
  };
}
