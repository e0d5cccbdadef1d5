// Origins and this machine's addresses: the trailing slashes an origin is
// written with, the loopback hosts, and the origins a service may live at.

const LOOPBACK_HOSTS = new Set(['localhost', '127.0.0.1', '[::1]', '::1']);

/** The text without its trailing slashes ("http://host:1/" → "http://host:1"). */
export function trimTrailingSlashes(text: string): string {
  return text.replace(/\/+$/, '');
}

/** A setting's text without trailing slashes; '' when it is no string. */
export function originSetting(value: unknown): string {
  return typeof value === 'string' ? trimTrailingSlashes(value) : '';
}

/** Whether a host name names this machine: localhost, 127.0.0.1 or ::1. */
export function isLoopbackHost(hostname: string): boolean {
  return LOOPBACK_HOSTS.has(hostname);
}

/** https, or http on a loopback host. */
export function isHttpsOrLoopback(url: URL): boolean {
  return url.protocol === 'https:' || (url.protocol === 'http:' && isLoopbackHost(url.hostname));
}

/** An https origin, or an http one on a loopback host; nothing else (no path, query or user). */
export function isServiceOrigin(text: string): boolean {
  try {
    const url = new URL(text);
    return url.origin === trimTrailingSlashes(text) && isHttpsOrLoopback(url);
  } catch {
    return false;
  }
}
