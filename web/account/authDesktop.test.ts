// @vitest-environment happy-dom
// The browser's approval page: which requests it accepts, where "Continue"
// and "Cancel" send the browser, its failure and the switch to another
// account.
import { describe, expect, it } from 'vitest';
import AuthDesktop from './AuthDesktop.vue';
import { callbackUrl, initialPhase, readDesktopRequest } from './desktopRequest';
import { routedPage, settle, withPageTimers } from './pageTesting';
import { failed, ok } from './testing';

withPageTimers();

async function approval(address: string) {
  const p = await routedPage('/auth/desktop', 'auth-desktop', AuthDesktop, address);
  const phase = () => p.wrapper.find('.auth-desktop').attributes('data-phase');
  return { ...p, phase };
}

describe('the approval request', () => {
  it.each<[string, Record<string, string | string[]>, string]>([
    ['a port and a state', { port: '41234', state: 's' }, 'ready'],
    ['the lowest port', { port: '1024', state: 's' }, 'ready'],
    ['the highest port', { port: '65535', state: 's' }, 'ready'],
    ['port 1023', { port: '1023', state: 's' }, 'invalid'],
    ['port 65536', { port: '65536', state: 's' }, 'invalid'],
    ['a port with a letter', { port: '80a', state: 's' }, 'invalid'],
    ['a signed port', { port: '+4000', state: 's' }, 'invalid'],
    ['no state', { port: '41234' }, 'invalid'],
    ['an empty state', { port: '41234', state: '' }, 'invalid'],
    ['no port', { state: 's' }, 'invalid'],
    ['the shell sending back success', { status: 'success' }, 'signed-in'],
    ['the shell sending back a refusal', { status: 'cancelled' }, 'cancelled'],
    ['an unknown status with a good request', { status: 'other', port: '41234', state: 's' }, 'ready'],
    ['a repeated port: the first counts', { port: ['41234', 'x'], state: 's' }, 'ready'],
  ])('%s: %s', (_, query, phase) => {
    expect(initialPhase(readDesktopRequest(query))).toBe(phase);
  });

  it('the callback carries the code first, then the state, both percent-encoded', () => {
    expect(callbackUrl(41234, 'a+b/c=', 'st ü/1&x')).toBe('http://127.0.0.1:41234/?code=a%2Bb%2Fc%3D&state=st%20%C3%BC%2F1%26x');
  });
});

describe('AuthDesktop', () => {
  it('"Authenticate App": "Continue" fetches a code and sends the browser to the loopback address', async () => {
    const p = await approval('/auth/desktop?port=41234&state=' + encodeURIComponent('st ü/1'));
    expect(p.phase()).toBe('ready');
    expect(p.text()).toContain('Authenticate App');
    expect(p.text()).toContain('The desktop app is asking to sign you in.');
    expect(p.text()).toContain('Authenticating as rider@example.org');
    p.api.auth.desktopToken.mockResolvedValueOnce(ok({ code: 'k/9+' }));
    await p.press('Continue');
    expect(p.navigated).toEqual(['http://127.0.0.1:41234/?code=k%2F9%2B&state=st%20%C3%BC%2F1']);
  });

  it('"Cancel" sends the refusal with the state', async () => {
    const p = await approval('/auth/desktop?port=41234&state=abc');
    await p.press('Cancel');
    expect(p.navigated).toEqual(['http://127.0.0.1:41234/?error=access_denied&state=abc']);
    expect(p.api.auth.desktopToken).not.toHaveBeenCalled();
  });

  it('a malformed link says so, and nothing is sent anywhere', async () => {
    const p = await approval('/auth/desktop?port=80a&state=abc');
    expect(p.text()).toContain('Invalid sign-in request');
    expect(p.text()).toContain('This link did not come from the desktop app. Start the sign in again from the app.');
    expect(p.wrapper.findAll('button')).toHaveLength(0);
  });

  it.each([
    ['with its message', failed(429, 'resource-exhausted', 'Too many codes.\nWait a minute.'), 'Too many codes.\nWait a minute.'],
    ['without message', failed(500, 'internal'), 'Could not complete the desktop sign in. Please try again.'],
    ['an empty code', ok({ code: '' }), 'Could not complete the desktop sign in. Please try again.'],
  ])('a code that cannot be had fails %s; "Try Again" asks once more', async (_, answer, shown) => {
    const p = await approval('/auth/desktop?port=41234&state=abc');
    p.api.auth.desktopToken.mockResolvedValueOnce(answer as never);
    await p.press('Continue');
    expect(p.phase()).toBe('error');
    expect(p.text()).toContain('Sign-in failed');
    expect(p.wrapper.find('.error-text').element.textContent).toBe(shown);
    expect(p.navigated).toEqual([]);
    p.api.auth.desktopToken.mockResolvedValueOnce(ok({ code: 'c2' }));
    await p.press('Try Again');
    expect(p.navigated).toEqual(['http://127.0.0.1:41234/?code=c2&state=abc']);
  });

  it('"Continue" works once at a time; a page restored from the cache drops the answer in flight', async () => {
    const p = await approval('/auth/desktop?port=41234&state=abc');
    let answer!: (v: unknown) => void;
    p.api.auth.desktopToken.mockImplementationOnce(() => new Promise((r) => (answer = r)) as never);
    await p.press('Continue');
    expect(p.button('Continue').attributes('disabled')).toBeDefined();
    window.dispatchEvent(Object.assign(new Event('pageshow'), { persisted: true }));
    await settle();
    expect(p.button('Continue').attributes('disabled')).toBeUndefined();
    answer(ok({ code: 'late' }));
    await settle();
    expect(p.navigated).toEqual([]);
    expect(p.api.auth.desktopToken).toHaveBeenCalledTimes(1);
  });

  it('"Not you? Use another account" signs out and comes back through "/login" to the same request', async () => {
    const p = await approval('/auth/desktop?port=41234&state=abc');
    await p.press('Not you? Use another account');
    expect(p.auth.currentUser()).toBeNull();
    expect(p.router.currentRoute.value.fullPath).toBe('/login?next=/auth/desktop&port=41234&state=abc');
  });

  it.each([
    ['success', 'You are signed in', 'You can close this tab and return to the app to keep working.'],
    ['cancelled', 'Sign-in cancelled', 'Nothing was sent to the app. You can close this tab, or start again from the app.'],
  ])('the shell sending the browser back with %s shows its card', async (status, title, body) => {
    const p = await approval(`/auth/desktop?status=${status}`);
    expect(p.text()).toContain(title);
    expect(p.text()).toContain(body);
  });
});
