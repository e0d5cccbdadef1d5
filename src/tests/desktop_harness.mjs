// Shared pieces of the desktop shell's window tests: a private work folder,
// child processes that are killed when the test ends, a private X server with
// a window manager, and the environment the application runs in.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer as createSocketServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Page script text defining `invoke(name, args)`: a shell command through the
// bridge's DOM events, answered by its reply. Window tests paste it into the
// scripts they run in the page.
export const PAGE_INVOKE = `
  let next = 1;
  const pending = new Map();
  document.addEventListener('kinetrix:reply', (e) => {
    const r = JSON.parse(e.detail);
    const p = pending.get(r.id);
    if (!p) return;
    pending.delete(r.id);
    r.ok ? p.resolve(r.value) : p.reject(new Error(r.error));
  });
  const invoke = (name, args = {}) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent('kinetrix:invoke', { detail: JSON.stringify({ id, name, args }) }));
  });
`;

// Page script text defining \`post(path, body, token)\`: a JSON POST to the
// back-end at \`api\` (defined by the script before it), answered as
// { status, body }.
export const PAGE_POST = `
    const post = async (path, body, token) => {
      const r = await fetch(api + path, { method: 'POST', body: JSON.stringify(body),
        headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: 'Bearer ' + token } : {}) } });
      return { status: r.status, body: await r.json() };
    };
`;

// Page script text that waits until the page shows its sign-in page: signed
// out, the routed page sends "/" there once its first auth state is known,
// which on a busy machine may take seconds. Window tests that watch the page's
// address for moves start from there.
export const PAGE_AWAIT_SIGN_IN = `
  await new Promise((landed) => {
    const look = () =>
      location.pathname === '/login' && document.querySelector('.login-page') ? landed() : setTimeout(look, 50);
    look();
  });
`;

export class DesktopHarness {
  constructor(prefix) {
    this.work = mkdtempSync(join(tmpdir(), prefix));
    this.children = [];
    process.on('exit', () => {
      for (const c of this.children) if (c.exitCode === null) c.kill('SIGKILL');
      // The web view's helper processes may still be writing their caches.
      try {
        rmSync(this.work, { recursive: true, force: true, maxRetries: 5 });
      } catch {
        // left for the system's temporary-file cleaning
      }
    });
  }

  // Runs a command to its end; `onLine` sees every line of both streams
  // (WebKit writes console messages to either).
  run(cmd, args, env, { timeoutMs = 30_000, onLine } = {}) {
    return new Promise((resolve, reject) => {
      const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
      this.children.push(child);
      let stdout = '';
      let stderr = '';
      const lineReader = () => {
        let pending = '';
        return (d) => {
          pending += d;
          let nl;
          while ((nl = pending.indexOf('\n')) >= 0) {
            onLine?.(pending.slice(0, nl));
            pending = pending.slice(nl + 1);
          }
        };
      };
      const outLines = lineReader();
      const errLines = lineReader();
      child.stdout.on('data', (d) => {
        stdout += d;
        outLines(d);
      });
      child.stderr.on('data', (d) => {
        stderr += d;
        errLines(d);
      });
      const timer = setTimeout(() => {
        child.kill('SIGKILL');
        reject(new Error(`${cmd} did not end within ${timeoutMs} ms\nstdout:\n${stdout}\nstderr:\n${stderr}`));
      }, timeoutMs);
      child.on('exit', (code, signal) => {
        clearTimeout(timer);
        resolve({ code, signal, stdout, stderr });
      });
    });
  }

  // The application's environment: web data under the work folder, X11.
  env(extra = {}) {
    const env = { ...process.env, ...extra };
    delete env.WAYLAND_DISPLAY;
    env.XDG_DATA_HOME = join(this.work, 'data');
    env.XDG_CACHE_HOME = join(this.work, 'cache');
    env.XDG_CONFIG_HOME = join(this.work, 'config');
    env.GDK_BACKEND = 'x11';
    return env;
  }

  // A private X server with openbox; answers the display name.
  async startX() {
    const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1600x1200x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    this.children.push(xvfb);
    const display = await new Promise((resolve, reject) => {
      let out = '';
      xvfb.stdout.on('data', (d) => {
        out += d;
        if (out.includes('\n')) resolve(`:${out.trim()}`);
      });
      xvfb.on('exit', () => reject(new Error('Xvfb did not start')));
      setTimeout(() => reject(new Error('Xvfb did not report its display')), 10_000);
    });
    const wm = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
    this.children.push(wm);
    await sleep(500);
    return display;
  }

  // Runs an X tool on the display; answers its standard output, or null when it failed.
  xtool(display, cmd, ...args) {
    try {
      return execFileSync(cmd, args, { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'ignore'] })
        .toString()
        .trim();
    } catch {
      return null;
    }
  }

  // The id of the application's shown window, once there is one.
  async appWindow(display, timeoutMs = 60_000) {
    return until(() => this.xtool(display, 'xdotool', 'search', '--onlyvisible', '--name', '^Kinetrix$')?.split('\n')[0], 'the application window', timeoutMs);
  }

  // {x, y, width, height} of a window as the X server has it.
  geometry(display, id) {
    const out = this.xtool(display, 'xdotool', 'getwindowgeometry', '--shell', id) ?? '';
    const value = (key) => Number(new RegExp(`^${key}=(-?\\d+)$`, 'm').exec(out)?.[1]);
    return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
  }

  // Asks the window manager to close the application's window.
  async closeWindow(display) {
    for (let i = 0; i < 50; i++) {
      const r = await this.run('wmctrl', ['-c', 'Kinetrix'], { ...process.env, DISPLAY: display }, { timeoutMs: 5000 });
      if (r.code === 0) return;
      await sleep(200);
    }
    throw new Error('the window could not be closed through the window manager');
  }
}

// Waits for the dialog window with the given title, then sends it keys; sends
// them again (up to three times) while the dialog stays open, since a file
// chooser may drop keys while it is still filling its lists.
export function answerDialog(display, title, ...steps) {
  const env = { ...process.env, DISPLAY: display };
  const quiet = { env, stdio: ['ignore', 'pipe', 'ignore'] };
  const find = () => {
    try {
      return execFileSync('xdotool', ['search', '--onlyvisible', '--name', title], quiet).toString().trim().split('\n')[0];
    } catch {
      return '';
    }
  };
  (async () => {
    let attempts = 0;
    for (let i = 0; i < 300 && attempts < 3; i++) {
      const id = find();
      if (!id) {
        if (attempts > 0) return;  // answered
        await sleep(100);
        continue;
      }
      await sleep(attempts === 0 ? 800 : 1500);
      if (!find()) return;
      attempts++;
      try {
        execFileSync('xdotool', ['windowactivate', '--sync', id], quiet);
        for (const step of steps) {
          execFileSync('xdotool', step, quiet);
          await sleep(400);
        }
      } catch {
        // the dialog went away meanwhile
      }
    }
  })();
}

/** Polls `look` until it answers something truthy; fails naming `what` after `timeoutMs`. */
export async function until(look, what, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await look();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${timeoutMs} ms`);
    await sleep(100);
  }
}

/** A queue whose `next()` waits for the next value pushed. */
export function queue(what, timeoutMs = 60_000) {
  const values = [];
  const waiting = [];
  return {
    push(value) {
      const w = waiting.shift();
      if (w) {
        clearTimeout(w.timer);
        w.resolve(value);
      } else {
        values.push(value);
      }
    },
    next() {
      if (values.length) return Promise.resolve(values.shift());
      return new Promise((resolve, reject) => {
        const entry = { resolve };
        waiting.push(entry);
        // Cleared once answered, so a finished test does not wait for it.
        entry.timer = setTimeout(() => {
          const at = waiting.indexOf(entry);
          if (at >= 0) waiting.splice(at, 1), reject(new Error(`no ${what} within ${timeoutMs} ms`));
        }, timeoutMs);
      });
    },
  };
}

// The other end of the test build's URL launcher (KINETRIX_TEST_LAUNCHER_SOCKET):
// every address the application opens arrives in `launched`.
export async function listenAsUrlLauncher(path, timeoutMs = 60_000) {
  const launched = queue('address from the URL launcher', timeoutMs);
  const server = createSocketServer((socket) => {
    let text = '';
    socket.on('data', (d) => {
      text += d;
      const nl = text.indexOf('\n');
      if (nl < 0) return;
      socket.end('ok\n');
      launched.push(text.slice(0, nl));
    });
  });
  await new Promise((ready) => server.listen(path, ready));
  return { launched, server };
}
