// The shell's browser sign-in for journeys: `login_via_browser` listens on a
// loopback port of the test, emits "desktop-login-url" to the page and opens
// the launch address in a second page of the same browser, which the test
// drives as the user's browser. The loopback listener answers as the shell
// does: a matching code ends the sign-in, a matching refusal cancels it, each
// with a redirect to the web application's result page; anything else is 404.
//
// Install it before the bridge stand-in: it answers its own calls
// (`login_via_browser`, `cancel_login`, event listening) and the stand-in
// answers the rest.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import type { Page } from '@playwright/test';

const OWN_CALLS = ['login_via_browser', 'cancel_login', 'plugin:event|listen', 'plugin:event|unlisten'];

type Outcome = { ok: true; value: unknown } | { ok: false; error: string };

export interface BrowserSignIn {
  /** The page playing the user's browser, for the latest sign-in. */
  browser(): Promise<Page>;
  /** The launch addresses the page was sent, in order. */
  readonly launched: string[];
}

interface Waiting {
  server: Server;
  cancel(): void;
}

export async function installBrowserSignIn(page: Page): Promise<BrowserSignIn> {
  const launched: string[] = [];
  let waiting: Waiting | null = null;
  const browserPages: Promise<Page>[] = [];
  let browserOpened: (() => void) | null = null;

  async function login(args: { webUrl?: unknown; state?: unknown }): Promise<Outcome> {
    if (waiting) return { ok: false, error: 'A sign-in attempt is already in progress.' };
    const state = String(args.state ?? '');
    let origin: string;
    try {
      origin = new URL(String(args.webUrl)).origin;
    } catch {
      return { ok: false, error: `Refused to sign in through ${String(args.webUrl)} — not an allowed web address.` };
    }
    const server = createServer();
    await new Promise<void>((ready) => server.listen(0, '127.0.0.1', ready));
    const port = (server.address() as AddressInfo).port;
    const launch = `${origin}/auth/desktop?port=${port}&state=${encodeURIComponent(state)}`;
    launched.push(launch);

    const outcome = new Promise<Outcome>((resolve) => {
      waiting = { server, cancel: () => resolve({ ok: false, error: 'Login was cancelled.' }) };
      server.on('request', (request, response) => {
        const query = new URL(request.url ?? '/', 'http://127.0.0.1').searchParams;
        const redirect = (status: string) => {
          response.writeHead(303, { Location: `${origin}/auth/desktop?status=${status}`, Connection: 'close' });
          response.end();
        };
        if (query.has('error') && query.get('state') === state) {
          redirect('cancelled');
          resolve({ ok: false, error: 'Sign in was cancelled in the browser.' });
        } else if (query.get('code') && query.get('state') === state) {
          redirect('success');
          resolve({ ok: true, value: { code: query.get('code'), state } });
        } else {
          response.writeHead(404, { 'Content-Type': 'text/plain', Connection: 'close' });
          response.end('Not found');
        }
      });
    });

    await page.evaluate(
      ([event, payload]) => (window as unknown as { __kinetrixShellEvents: { emit(e: string, p: unknown): void } }).__kinetrixShellEvents.emit(event!, payload),
      ['desktop-login-url', launch],
    );
    const opened = page
      .context()
      .newPage()
      .then(async (p) => {
        await p.goto(launch);
        return p;
      });
    // A journey that ends before the browser page has loaded is not a failure of it.
    opened.catch(() => undefined);
    browserPages.push(opened);
    browserOpened?.();

    try {
      return await outcome;
    } finally {
      waiting = null;
      server.close();
      server.closeAllConnections();
    }
  }

  // A page that goes away ends the sign-in it left waiting, as a reload does in the shell.
  page.on('close', () => waiting?.cancel());

  await page.exposeFunction('__kinetrixSignInCall', async (name: string, args: Record<string, unknown>): Promise<Outcome> => {
    if (name === 'login_via_browser') return login(args);
    waiting?.cancel();
    return { ok: true, value: null };
  });

  await page.addInitScript((own: string[]) => {
    const listeners = new Map<number, string>();
    const reply = (detail: unknown) => document.dispatchEvent(new CustomEvent('kinetrix:reply', { detail: JSON.stringify(detail) }));
    Object.defineProperty(window, '__kinetrixShellEvents', {
      value: {
        emit(event: string, payload: unknown) {
          for (const [id, name] of listeners) {
            if (name !== event) continue;
            const detail = JSON.stringify({ kind: 'event', event, id, payload });
            document.dispatchEvent(new CustomEvent('kinetrix:message', { detail }));
          }
        },
      },
    });
    document.addEventListener(
      'kinetrix:invoke',
      (e) => {
        const request = JSON.parse(String((e as CustomEvent).detail)) as { id: number; name: string; args: Record<string, unknown> };
        if (!own.includes(request.name)) return;
        e.stopImmediatePropagation();
        if (request.name === 'plugin:event|listen') {
          listeners.set(Number(request.args.handler), String(request.args.event));
          setTimeout(() => reply({ id: request.id, ok: true, value: request.args.handler }), 0);
          return;
        }
        if (request.name === 'plugin:event|unlisten') {
          listeners.delete(Number(request.args.eventId));
          setTimeout(() => reply({ id: request.id, ok: true, value: null }), 0);
          return;
        }
        const call = (window as unknown as { __kinetrixSignInCall: (n: string, a: unknown) => Promise<Record<string, unknown>> })
          .__kinetrixSignInCall;
        void call(request.name, request.args).then((outcome) => reply({ id: request.id, ...outcome }));
      },
      { capture: true },
    );
  }, OWN_CALLS);

  return {
    launched,
    async browser() {
      // The page of the latest launch: the address is recorded a moment before its page is asked for.
      while (!browserPages.length || browserPages.length < launched.length) await new Promise<void>((resolve) => (browserOpened = resolve));
      return browserPages.at(-1)!;
    },
  };
}
