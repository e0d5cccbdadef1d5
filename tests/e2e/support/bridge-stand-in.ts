// A stand-in of the desktop shell's bridge for pages in Chromium: it marks the
// shell as present and answers the page's calls the way the shell would.
// "plugin:backend|location" answers the run's back-end; other calls answer
// from `answers` (by name) or are refused as the shell refuses what it does
// not offer. Every call is recorded in window.__kinetrixStandIn.calls.
import type { Page } from '@playwright/test';
import { backendUrl } from './backend';

export interface StandInOptions {
  /** The answer of plugin:backend|location; by default the run's back-end. */
  location?: { kind: string; apiOrigin: string; webOrigin: string } | { error: string };
  /** Answers of other calls by name; a { refuse: sentence } value refuses. */
  answers?: Record<string, unknown>;
}

export async function installBridgeStandIn(page: Page, options: StandInOptions = {}): Promise<void> {
  const url = options.location ? undefined : backendUrl();
  const location = options.location ?? { kind: 'local', apiOrigin: url, webOrigin: url };
  await page.addInitScript(
    ({ location, answers }) => {
      const calls: { name: string; args: unknown }[] = [];
      Object.defineProperty(window, '__KINETRIX_SHELL__', { value: Object.freeze({ bridge: 1, standIn: true }) });
      Object.defineProperty(window, '__kinetrixStandIn', { value: { calls } });
      const reply = (detail: unknown) =>
        document.dispatchEvent(new CustomEvent('kinetrix:reply', { detail: JSON.stringify(detail) }));
      document.addEventListener('kinetrix:invoke', (event) => {
        let request: { id: number; name: string; args: unknown };
        try {
          request = JSON.parse(String((event as CustomEvent).detail));
        } catch {
          return;
        }
        calls.push({ name: request.name, args: request.args });
        const answer =
          request.name === 'plugin:backend|location'
            ? 'error' in location
              ? { refuse: location.error }
              : location
            : answers[request.name];
        setTimeout(() => {
          if (answer === undefined) {
            reply({ id: request.id, ok: false, error: `The operation ${request.name} is not supported on this platform.` });
          } else if (answer !== null && typeof answer === 'object' && 'refuse' in answer) {
            reply({ id: request.id, ok: false, error: String((answer as { refuse: unknown }).refuse) });
          } else {
            reply({ id: request.id, ok: true, value: answer });
          }
        }, 0);
      });
    },
    { location, answers: options.answers ?? {} },
  );
}
