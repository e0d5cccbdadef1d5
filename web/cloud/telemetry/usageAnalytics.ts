// `UsageAnalytics`: page views and a few named actions, posted one by one to
// the REST service's "/info" as keep-alive requests (they finish when the
// page is left). Nothing waits for them and a failure is dropped.
export const USAGE_EVENT_NAMES = [
  'pageview',
  'cta_clicked',
  'login',
  'login-desktop',
  'load-bike',
  'run-optimize',
  'init-cad-sync',
  'init-onshape-sync',
  'load-spring',
] as const;
export type UsageEventName = (typeof USAGE_EVENT_NAMES)[number];

export type UsageProps =
  | { cta: string }
  | { source?: 'saved' | 'shared' | 'import' }
  | { outcome: 'success' | 'error' }
  | Record<string, never>;

export type ScreenBucket = 'xs' | 'sm' | 'md' | 'lg' | 'xl';

export interface UsageEvent {
  name: UsageEventName;
  props?: UsageProps;
  path: string;
  source: 'landing' | 'web' | 'desktop';
  screen?: ScreenBucket;
  language?: string;
  referrerDomain?: string;
}

/** The route pattern before the first page view. */
export const INITIAL_PATH = '/_app';
const MAX_PATH = 512;
const MAX_CTA = 64;
const MAX_HOST = 253;

/** What the analytics read of the page. */
export interface PageFacts {
  width(): number | undefined;
  language(): string | undefined;
  referrer(): string | undefined;
  ownHost(): string | undefined;
}

export const browserFacts: PageFacts = {
  width: () => (typeof window === 'undefined' ? undefined : window.innerWidth),
  language: () => (typeof navigator === 'undefined' ? undefined : navigator.language),
  referrer: () => (typeof document === 'undefined' ? undefined : document.referrer),
  ownHost: () => (typeof location === 'undefined' ? undefined : location.hostname),
};

export function screenBucket(width: number): ScreenBucket {
  if (width <= 480) return 'xs';
  if (width <= 768) return 'sm';
  if (width <= 1024) return 'md';
  if (width <= 1440) return 'lg';
  return 'xl';
}

/** The language part of a tag ("pt_BR" → "pt"), when it is 2 or 3 letters a to z. */
export function languageOf(tag: string | undefined): string | undefined {
  if (!tag) return undefined;
  const part = tag.trim().toLowerCase().split(/[-_]/, 1)[0] ?? '';
  return /^[a-z]{2,3}$/.test(part) ? part : undefined;
}

/** The referrer's host name, unless it is not an address, empty, too long or the page's own. */
export function referrerDomain(referrer: string | undefined, ownHost: string | undefined): string | undefined {
  if (!referrer) return undefined;
  let host: string;
  try {
    host = new URL(referrer).hostname.toLowerCase();
  } catch {
    return undefined;
  }
  if (!host || host.length > MAX_HOST || host === (ownHost ?? '').toLowerCase()) return undefined;
  return host;
}

/** Text without unpaired surrogates (they become U+FFFD), cut to `max` code units without splitting a pair. */
function wellFormed(text: string, max: number): string {
  const fixed = text.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
  if (fixed.length <= max) return fixed;
  const cut = fixed.slice(0, max);
  return /[\uD800-\uDBFF]$/.test(cut) ? cut.slice(0, -1) : cut;
}

export interface UsageAnalyticsOptions {
  /** The REST origin followed by "/core/info". */
  url: string;
  /** The ID token when a user is signed in and it can be had; nothing otherwise. */
  token: () => Promise<string | null | undefined>;
  facts?: PageFacts;
  fetch?: typeof globalThis.fetch;
}

export function createUsageAnalytics(options: UsageAnalyticsOptions) {
  const facts = options.facts ?? browserFacts;
  const send = options.fetch ?? ((input: RequestInfo | URL, init?: RequestInit) => globalThis.fetch(input, init));
  let path = INITIAL_PATH;
  let referrerSent = false;

  function common(): Omit<UsageEvent, 'name'> {
    const event: Omit<UsageEvent, 'name'> = { path, source: 'desktop' };
    const width = facts.width();
    if (typeof width === 'number' && Number.isFinite(width)) event.screen = screenBucket(width);
    const language = languageOf(facts.language());
    if (language) event.language = language;
    return event;
  }

  async function post(event: UsageEvent): Promise<void> {
    try {
      const headers: Record<string, string> = { 'Content-Type': 'application/json' };
      let token: string | null | undefined;
      try {
        token = await options.token();
      } catch {
        token = null;
      }
      if (token) headers.Authorization = `Bearer ${token}`;
      await send(options.url, { method: 'POST', headers, body: JSON.stringify(event), keepalive: true });
    } catch {
      // usage events are never retried
    }
  }

  /** A page view of a route pattern; the first one also names the referrer's host. */
  function pageview(pattern: string): Promise<void> {
    path = wellFormed(pattern || '/', MAX_PATH);
    const event: UsageEvent = { name: 'pageview', ...common() };
    if (!referrerSent) {
      referrerSent = true;
      const domain = referrerDomain(facts.referrer(), facts.ownHost());
      if (domain) event.referrerDomain = domain;
    }
    return post(event);
  }

  /** A named action at the current path. */
  function record(event: { name: UsageEventName; props?: UsageProps }): Promise<void> {
    const out: UsageEvent = { name: event.name, ...common() };
    if (event.props && Object.keys(event.props).length > 0) {
      const props = { ...event.props } as Record<string, unknown>;
      if (typeof props.cta === 'string') props.cta = wellFormed(props.cta, MAX_CTA);
      out.props = props as UsageProps;
    }
    return post(out);
  }

  return { pageview, record, currentPath: () => path };
}

export type UsageAnalytics = ReturnType<typeof createUsageAnalytics>;
