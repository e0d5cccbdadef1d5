// Whether the page can reach a logger over Bluetooth LE, and why not.
import { platformBluetooth } from './webBluetooth';

export type BluetoothUnavailableReason = 'insecureContext' | 'linuxFlag' | 'browser';

export interface BrowserTraits {
  hasBluetooth: boolean;
  isSecureContext: boolean;
  userAgent: string;
}

export function browserTraits(): BrowserTraits {
  const nav = globalThis.navigator as Navigator | undefined;
  return {
    hasBluetooth: platformBluetooth() !== null,
    isSecureContext: globalThis.isSecureContext === true,
    userAgent: nav?.userAgent ?? '',
  };
}

/** null when the link is available, else the reason it is not. */
export function bluetoothUnavailableReason(traits: BrowserTraits): BluetoothUnavailableReason | null {
  if (traits.hasBluetooth) return null;
  if (!traits.isSecureContext) return 'insecureContext';
  const ua = traits.userAgent;
  if (/Chrom(e|ium)/.test(ua) && /Linux/.test(ua) && !/Android/.test(ua)) return 'linuxFlag';
  return 'browser';
}

export const INSECURE_CONTEXT_TEXT =
  'The Bluetooth link only works on secure pages. Open this page over a secure (https) connection, or on the local development host.';
export const LINUX_FLAG_TEXT =
  'Chrome on Linux keeps the Bluetooth link behind an experimental flag. Open chrome://flags/#enable-experimental-web-platform-features, set it to Enabled and relaunch Chrome. The Linux Bluetooth service (BlueZ) must also be running, with the Bluetooth adapter switched on.';
export const BRAVE_BLUETOOTH_FLAG = 'brave://flags/#brave-web-bluetooth-api';
export const BROWSER_TEXT = `Connecting to a TarvoDAQ needs Web Bluetooth, which only Chromium browsers support: Chrome or Edge on desktop, or Chrome on Android. Firefox, Safari and the Kinetrix desktop app cannot connect yet. Brave also needs ${BRAVE_BLUETOOTH_FLAG} enabled.`;
export const LOAD_RECORDINGS_TEXT =
  'You can still load recordings copied off the SD card with Add recordings, beside Recording in the sidebar.';

export const UNAVAILABLE_TEXTS: Record<BluetoothUnavailableReason, string> = {
  insecureContext: INSECURE_CONTEXT_TEXT,
  linuxFlag: LINUX_FLAG_TEXT,
  browser: BROWSER_TEXT,
};
