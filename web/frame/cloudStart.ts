// Starting the page's cloud services: the desktop application asks its shell
// where the back-end is; a page served by a back-end uses that one. Test
// builds also offer window.__kinetrix.signIn(customToken) for the journeys.
import { installTestSignIn, startCloud, type CloudServices } from '@/cloud';
import { invoke, isDesktopShell } from './desktop';

export async function startPageCloud(): Promise<CloudServices> {
  const services = await startCloud({
    askLocation: isDesktopShell() ? () => invoke('plugin:backend|location') : null,
    pageOrigin: globalThis.location?.origin ?? '',
    env: import.meta.env,
  });
  if (import.meta.env.KINETRIX_TEST_BUILD) installTestSignIn(services.auth);
  return services;
}
