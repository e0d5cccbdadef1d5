// A real kinetrix-backend for the page's tests, started by the tests
// themselves: a temporary data folder, a port the system picks and the test
// control. The program is the native build's, under $KINETRIX_NATIVE_DIR
// (default build/native); when it is not built the tests fail saying so.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, openSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import WebSocket from 'ws';
import type { WebSocketFactory } from '../adapters/local/socket';

export function backendProgram(): string {
  const native = process.env.KINETRIX_NATIVE_DIR ?? 'build/native';
  return resolve(native, 'backend/kinetrix-backend');
}

export interface BackendProcess {
  url: string;
  /** Calls a /__test/ route with the control token. */
  control<T = Record<string, unknown>>(method: string, path: string, body?: unknown): Promise<T>;
  /** Stops the program and starts it again on the same folder, on the same port unless told otherwise. */
  restart(options?: { anotherPort?: boolean }): Promise<void>;
  stop(): Promise<void>;
}

/** WebSockets in Node for the local adapter. */
export const nodeWebSocket: WebSocketFactory = (url) => new WebSocket(url) as unknown as ReturnType<WebSocketFactory>;

function launch(program: string, data: string, port: number, log: number): Promise<{ child: ChildProcess; url: string }> {
  const child = spawn(program, ['--data-dir', data, '--port', String(port), '--test-control'], {
    stdio: ['ignore', 'pipe', log],
  });
  return new Promise((done, fail) => {
    let out = '';
    const timer = setTimeout(() => fail(new Error('kinetrix-backend did not report its URL within 10 s')), 10_000);
    child.stdout!.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      const newline = out.indexOf('\n');
      if (newline < 0) return;
      clearTimeout(timer);
      done({ child, url: String((JSON.parse(out.slice(0, newline)) as { url: unknown }).url) });
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`kinetrix-backend ended with ${code} before it listened`));
    });
  });
}

async function end(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null) return;
  const ended = new Promise((done) => child.once('exit', done));
  child.kill('SIGTERM');
  await Promise.race([ended, new Promise((done) => setTimeout(done, 5000))]);
  if (child.exitCode === null) child.kill('SIGKILL');
}

export async function startBackend(): Promise<BackendProcess> {
  const program = backendProgram();
  if (!existsSync(program)) {
    throw new Error(
      `kinetrix-backend is not built at ${program}: build it (make native) or point KINETRIX_NATIVE_DIR at a native build folder`,
    );
  }
  const work = mkdtempSync(join(tmpdir(), 'kinetrix-cloud-contract-'));
  const data = join(work, 'data');
  const log = openSync(join(work, 'backend.log'), 'a');
  let { child, url } = await launch(program, data, 0, log);
  const port = Number(new URL(url).port);
  const token = () => readFileSync(join(data, 'test-control.token'), 'utf8');

  return {
    get url() {
      return url;
    },
    async control<T>(method: string, path: string, body?: unknown): Promise<T> {
      const response = await fetch(url + path, {
        method,
        headers: { 'x-test-control': token(), 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const answer = (await response.json()) as T;
      if (!response.ok) throw new Error(`${method} ${path} answered ${response.status}: ${JSON.stringify(answer)}`);
      return answer;
    },
    async restart(options) {
      await end(child);
      ({ child, url } = await launch(program, data, options?.anotherPort ? 0 : port, log));
    },
    async stop() {
      await end(child);
      rmSync(work, { recursive: true, force: true });
    },
  };
}
