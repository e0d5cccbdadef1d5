// Starting the page's cloud services: the desktop application asks its shell
// where the back-end is; a page served by a back-end uses that one. Test
// builds also offer window.__kinetrix.signIn(customToken) for the journeys.
import { isRecord, originSetting } from '@/shared';
import { installTestSignIn, startCloud, type CloudServices } from '@/cloud';
import { DAQ_DASHBOARD_SCHEMAS } from '@/logger/dashboards/model/schemas';
import { invoke, isDesktopShell } from '@/desktop';

/** Where the page's back-end answers, and the origin of its web application. */
export interface PageBackend {
  apiOrigin: string;
  webOrigin: string;
}

/** The web application's origin when the shell names none. */
const DEFAULT_WEB_ORIGIN = 'https://app.kinetrix.app';

let backend: PageBackend | null = null;

function remember(answer: unknown): void {
  if (!isRecord(answer)) return;
  backend = { apiOrigin: originSetting(answer.apiOrigin), webOrigin: originSetting(answer.webOrigin) };
}

export async function startPageCloud(): Promise<CloudServices> {
  const desktop = isDesktopShell();
  const pageOrigin = globalThis.location?.origin ?? '';
  if (!desktop) backend = { apiOrigin: pageOrigin, webOrigin: pageOrigin };
  const services = await startCloud({
    askLocation: desktop
      ? async () => {
          const answer = await invoke('plugin:backend|location');
          remember(answer);
          return answer;
        }
      : null,
    pageOrigin,
    env: import.meta.env,
    dashboards: DAQ_DASHBOARD_SCHEMAS,
  });
  if (import.meta.env.KINETRIX_TEST_BUILD) installTestSignIn(services.auth);
  return services;
}

/** The page's back-end as the shell named it (or the page's own origin), once the cloud has started. */
export function pageBackend(): PageBackend | null {
  return backend;
}

/** The web application's origin: the back-end's, else the build setting, else the production one. */
export function webAppOrigin(): string {
  return backend?.webOrigin || originSetting(import.meta.env.VITE_WEB_APP_ORIGIN) || DEFAULT_WEB_ORIGIN;
}
