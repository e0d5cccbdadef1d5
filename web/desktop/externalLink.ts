// Outside addresses open in the system browser through the shell's
// `open_external_url`, which checks them against its allow list. Every
// outside link of the page goes through the opener connected here.
import { Toaster, errorMessage, type ToasterApi } from '@/shared';
import { setExternalLinkOpener } from '@/ui/support/externalLink';
import { ShellAbsentError, type invoke as Invoke } from './bridge';

export const EXTERNAL_LINK_FEATURE = 'Outside links';

/** Loads the shell's command bridge; fails where the shell is not present. */
export type BridgeLoader = () => Promise<{ invoke: typeof Invoke }>;

const loadShellBridge: BridgeLoader = async () => {
  const bridge = await import('./bridge');
  if (!bridge.isDesktopShell()) throw new ShellAbsentError('open_external_url');
  return bridge;
};

/** Opens the URL in the system browser; answers whether the shell opened it. */
export async function openExternalLink(
  url: string,
  load: BridgeLoader = loadShellBridge,
  logger: Pick<ToasterApi, 'emit'> = Toaster,
): Promise<boolean> {
  let bridge: { invoke: typeof Invoke };
  try {
    bridge = await load();
  } catch (error) {
    logger.emit('External link bridge failed to load', 'error', {
      feature: EXTERNAL_LINK_FEATURE,
      additionalData: { url, error: errorMessage(error) },
    });
    return false;
  }
  try {
    await bridge.invoke('open_external_url', { url });
    return true;
  } catch (refusal) {
    logger.emit('Desktop external link refused', 'warn', {
      feature: EXTERNAL_LINK_FEATURE,
      additionalData: { url, error: errorMessage(refusal) },
    });
    return false;
  }
}

/**
 * Click form: the primary and the middle button open the URL outside; the web
 * view never follows the link itself.
 */
export function openExternalLinkOnClick(event: MouseEvent, url: string): void {
  if (event.button !== 0 && event.button !== 1) return;
  event.preventDefault();
  void openExternalLink(url);
}

/** Makes the shell's opener the one every outside link of the page uses. */
export function connectExternalLinks(): void {
  setExternalLinkOpener((url) => openExternalLink(url));
}
