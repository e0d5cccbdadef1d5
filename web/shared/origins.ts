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

const DEFAULT_PORTS: Readonly<Record<string, string>> = { 'http:': '80', 'https:': '443' };

/**
 * The text as a URL when it is an origin and nothing else (no path, query or
 * user; trailing slashes aside), else null. An explicit default port counts:
 * a back-end listening on port 80 writes its origin with ":80".
 */
function originOnly(text: string): URL | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  const written = trimTrailingSlashes(text);
  const port = DEFAULT_PORTS[url.protocol];
  const explicit = url.port === '' && port ? `${url.protocol}//${url.host}:${port}` : null;
  return written === url.origin || written === explicit ? url : null;
}

/** An https origin, or an http one on a loopback host; nothing else (no path, query or user). */
export function isServiceOrigin(text: string): boolean {
  const url = originOnly(text);
  return url !== null && isHttpsOrLoopback(url);
}

/** An http origin on a loopback host ("http://127.0.0.1:5001"); nothing else. */
export function isLoopbackOrigin(text: string): boolean {
  const url = originOnly(text);
  return url !== null && url.protocol === 'http:' && isLoopbackHost(url.hostname);
}
