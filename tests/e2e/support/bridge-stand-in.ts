// A stand-in of the desktop shell's bridge for pages in Chromium: it marks the
// shell as present and answers the page's calls the way the shell would
// (bridge-stand-in-page.mjs): "plugin:backend|location" names the run's
// back-end; dialogs answer from a script; files live in memory with the
// shell's grants; the window, the updater and the process keep their state.
// Every call is recorded in window.__kinetrixStandIn.calls.
import type { Page } from '@playwright/test';
import { backendUrl } from './backend';
import { bridgeStandInScript, type StandInConfig, type StandInState } from './bridge-stand-in-page.mjs';

export type { StandInConfig, StandInState, StandInUpdate } from './bridge-stand-in-page.mjs';

export interface StandInOptions extends Omit<StandInConfig, 'location'> {
  /** The answer of plugin:backend|location; by default the run's back-end. */
  location?: StandInConfig['location'];
}

declare global {
  interface Window {
    __kinetrixStandIn: StandInState;
  }
}

export async function installBridgeStandIn(page: Page, options: StandInOptions = {}): Promise<void> {
  const url = options.location ? '' : backendUrl();
  const config: StandInConfig = { ...options, location: options.location ?? { kind: 'local', apiOrigin: url, webOrigin: url } };
  await page.addInitScript(bridgeStandInScript, config);
}

/** The stand-in as a test drives it. */
export function standIn(page: Page) {
  return {
    /** The calls made so far, of one name or all. */
    calls: (name?: string) =>
      page.evaluate((n) => window.__kinetrixStandIn.calls.filter((c) => !n || c.name === n), name),
    /** What the next open or save dialog answers (a path, or null to cancel), or the next question's button. */
    queueDialog: (kind: 'open' | 'save' | 'message', answer: string | null) =>
      page.evaluate(([k, a]) => void (window.__kinetrixStandIn.dialogs[k] as (string | null)[]).push(a), [kind, answer] as const),
    setFile: (path: string, text: string) => page.evaluate(([p, t]) => void (window.__kinetrixStandIn.files[p] = t), [path, text] as const),
    file: (path: string) => page.evaluate((p) => window.__kinetrixStandIn.files[p] ?? null, path),
    failWrite: (path: string, sentence: string) =>
      page.evaluate(([p, s]) => void (window.__kinetrixStandIn.writeFailures[p] = s), [path, sentence] as const),
    windowState: () => page.evaluate(() => ({ ...window.__kinetrixStandIn.window, restarts: window.__kinetrixStandIn.restarts })),
    resumeUpdate: () => page.evaluate(() => window.__kinetrixStandIn.resumeUpdate()),
  };
}
