// Usage events and error reports: their fields, their sending, and where
// reports come from (the logger, the auth state, Vue and the window).
import { createApp, defineComponent, h } from 'vue';
import { describe, expect, it, vi } from 'vitest';
import { Toaster, setErrorReportSink } from '@/shared';
import { createErrorReporter } from './errorReporter';
import { reportVueErrors, reportWindowErrors } from './pageErrors';
import { INITIAL_PATH, createUsageAnalytics, languageOf, referrerDomain, screenBucket, type PageFacts } from './usageAnalytics';
import { forwardLogReport, startRest } from '../rest/restStart';

function analytics(facts: Partial<PageFacts> = {}, token: string | null = null) {
  const sent: { url: string; init: RequestInit; body: Record<string, unknown> }[] = [];
  const fetch = vi.fn(async (url: RequestInfo | URL, init?: RequestInit) => {
    sent.push({ url: String(url), init: init!, body: JSON.parse(String(init!.body)) as Record<string, unknown> });
    return new Response(null, { status: 204 });
  });
  const usage = createUsageAnalytics({
    url: 'http://api.test/core/info',
    token: async () => token,
    fetch,
    facts: { width: () => 1200, language: () => 'en-GB', referrer: () => '', ownHost: () => 'app.test', ...facts },
  });
  return { usage, sent, fetch };
}

describe('usage event fields', () => {
  it.each([
    [480, 'xs'],
    [481, 'sm'],
    [768, 'sm'],
    [1024, 'md'],
    [1025, 'lg'],
    [1440, 'lg'],
    [1441, 'xl'],
  ])('a window %i px wide is "%s"', (width, bucket) => expect(screenBucket(width)).toBe(bucket));

  it.each([
    ['pt_BR', 'pt'],
    ['en-US', 'en'],
    [' DE ', 'de'],
    ['fil', 'fil'],
    ['zh-Hant-TW', 'zh'],
    ['x', undefined],
    ['e1-US', undefined],
    ['german', undefined],
    ['', undefined],
  ])('the language tag "%s" is sent as %s', (tag, language) => expect(languageOf(tag)).toBe(language));

  it.each([
    ['https://Forum.Example.org/thread/9', 'forum.example.org'],
    ['https://app.test/main', undefined],
    ['not an address', undefined],
    [`https://${'a'.repeat(250)}.org/`, undefined],
  ])('the referrer %s gives %s', (referrer, domain) => expect(referrerDomain(referrer, 'app.test')).toBe(domain));
});

describe('sending usage events', () => {
  it('names the referrer on the first page view only, and never on a recorded event', async () => {
    const { usage, sent } = analytics({ referrer: () => 'https://forum.example.org/x' });
    await usage.record({ name: 'login-desktop' });
    await usage.pageview('/editor/:id');
    await usage.pageview('/files');
    await usage.record({ name: 'load-bike', props: { source: 'saved' } });
    expect(sent.map((s) => s.body)).toEqual([
      { name: 'login-desktop', path: INITIAL_PATH, source: 'desktop', screen: 'lg', language: 'en' },
      { name: 'pageview', path: '/editor/:id', source: 'desktop', screen: 'lg', language: 'en', referrerDomain: 'forum.example.org' },
      { name: 'pageview', path: '/files', source: 'desktop', screen: 'lg', language: 'en' },
      { name: 'load-bike', props: { source: 'saved' }, path: '/files', source: 'desktop', screen: 'lg', language: 'en' },
    ]);
  });

  it('posts keep-alive JSON with the bearer only when signed in', async () => {
    const signedOut = analytics();
    await signedOut.usage.pageview('/');
    expect(signedOut.sent[0]!.url).toBe('http://api.test/core/info');
    expect(signedOut.sent[0]!.init).toMatchObject({ method: 'POST', keepalive: true, headers: { 'Content-Type': 'application/json' } });
    expect(signedOut.sent[0]!.init.headers).not.toHaveProperty('Authorization');
    const signedIn = analytics({}, 'tok');
    await signedIn.usage.pageview('/');
    expect(signedIn.sent[0]!.init.headers).toMatchObject({ Authorization: 'Bearer tok' });
  });

  it('drops a failed send silently', async () => {
    const usage = createUsageAnalytics({ url: 'x', token: async () => Promise.reject(new Error('no token')), fetch: async () => Promise.reject(new Error('offline')) });
    await expect(usage.record({ name: 'load-spring' })).resolves.toBeUndefined();
  });

  it('keeps texts well formed and within their lengths', async () => {
    const { usage, sent } = analytics();
    await usage.pageview('/x\uD800' + 'p'.repeat(600));
    await usage.record({ name: 'cta_clicked', props: { cta: 'c'.repeat(70) } });
    expect(sent[0]!.body.path).toMatch(/^\/x\uFFFDp+$/);
    expect((sent[0]!.body.path as string).length).toBe(512);
    expect((sent[1]!.body.props as { cta: string }).cta.length).toBe(64);
  });
});

describe('error reports', () => {
  function reporter() {
    const bodies: Record<string, any>[] = [];
    const fetch = vi.fn(async (_url: RequestInfo | URL, init?: RequestInit) => {
      bodies.push(JSON.parse(String(init!.body)) as Record<string, unknown>);
      return new Response('{}');
    });
    return { r: createErrorReporter({ tunnelUrl: 'http://api.test/core/unblock', fetch }), bodies, fetch };
  }
  const settle = () => new Promise((done) => setTimeout(done, 0));

  it('send a logger report as "log-error" with its fingerprint, type and user', async () => {
    const { r, bodies, fetch } = reporter();
    r.setUser({ email: 'ann@example.org', id: 'u1' });
    setErrorReportSink((report) => forwardLogReport(r, report));
    Toaster.emit('Saving failed', 'error', { feature: 'Files', code: 'save', skipConsole: true });
    setErrorReportSink(null);
    await settle();
    expect(fetch.mock.calls[0]![0]).toBe('http://api.test/core/unblock');
    expect(bodies[0]).toMatchObject({
      transaction: 'log-error',
      level: 'error',
      environment: 'production',
      fingerprint: ['log-error', 'Files', 'Saving failed'],
      exception: { values: [{ type: 'Files', value: 'Saving failed' }] },
      extra: { message: 'Saving failed', payload: { code: 'save', feature: 'Files' } },
      user: { email: 'ann@example.org', id: 'u1' },
    });
    expect(bodies[0]!.event_id).toMatch(/^[0-9a-f]{32}$/);
  });

  it('carry attachments, and drop them when the report would be too large to send', async () => {
    const { r, bodies } = reporter();
    r.captureEvent('log-error', {}, 'error', undefined, 'X', { attachments: [{ filename: 'a.bin', data: new Uint8Array([1, 2, 3]) }] });
    r.captureEvent('log-error', {}, 'error', undefined, 'X', { attachments: [{ filename: 'big.txt', data: 'z'.repeat(2_000_000) }] });
    await settle();
    expect(bodies[0]!.attachments).toEqual([{ filename: 'a.bin', contentType: 'application/octet-stream', encoding: 'base64', data: 'AQID' }]);
    expect(bodies[1]!.attachments).toBeUndefined();
    expect(bodies[1]!.extra).toEqual({ attachmentsOmitted: 1 });
  });

  it('come from errors escaping Vue components and from the window', async () => {
    const { r, bodies } = reporter();
    const app = createApp(defineComponent({ render: () => h('div') }));
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    reportVueErrors(app, r);
    app.config.errorHandler!(new Error('render failed'), null, 'render function');
    const target = new EventTarget();
    const stop = reportWindowErrors(target, () => r);
    target.dispatchEvent(Object.assign(new Event('error'), { error: new TypeError('x is undefined') }));
    target.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: 'nobody caught me' }));
    stop();
    target.dispatchEvent(Object.assign(new Event('error'), { error: new Error('after stop') }));
    await settle();
    consoleError.mockRestore();
    expect(bodies.map((b) => [b.transaction, b.exception.values[0].type, b.exception.values[0].value])).toEqual([
      ['vue-error', 'Error', 'render failed'],
      ['window-error', 'TypeError', 'x is undefined'],
      ['unhandled-rejection', 'Error', 'nobody caught me'],
    ]);
    expect(bodies[0]!.extra).toMatchObject({ info: 'render function' });
  });

  it('the auth state sets the reporter\'s user and records "login-desktop"', async () => {
    const posts: { url: string; body: Record<string, unknown> }[] = [];
    const fetch = vi.fn(async (url: RequestInfo | URL, init?: RequestInit) => {
      posts.push({ url: String(url), body: JSON.parse(String(init!.body)) as Record<string, unknown> });
      return new Response(null, { status: 204 });
    });
    let hooks: Parameters<Parameters<typeof startRest>[0]['auth']['setAuthHooks']>[0] = {};
    const rest = startRest({
      auth: { getAuthToken: async () => 't', currentUser: () => null, setAuthHooks: (h) => void (hooks = h) },
      origin: 'http://api.test/',
      fetch,
      errorEvents: null,
    });
    hooks.setReporterUser?.({ email: 'unknown', id: 'u9' });
    hooks.recordUsageEvent?.('login-desktop');
    await settle();
    expect(rest.reporter.user()).toEqual({ email: 'unknown', id: 'u9' });
    expect(posts).toEqual([{ url: 'http://api.test/core/info', body: expect.objectContaining({ name: 'login-desktop', path: '/_app' }) }]);
    setErrorReportSink(null);
  });
});
