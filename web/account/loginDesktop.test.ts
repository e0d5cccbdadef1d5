// @vitest-environment happy-dom
// The desktop's browser sign-in on a scripted shell bridge and the memory
// cloud: the whole attempt, the ways it fails, cancel, start over and leaving
// the page, and answers of attempts that are no longer current.
import { describe, expect, it, vi } from 'vitest';
import { MemoryCloud } from '@/cloud/adapters/memory';
import LoginDesktop from './LoginDesktop.vue';
import { leavePage, mountPage, settle, withPageTimers } from './pageTesting';
import { failed, ok, signInContext } from './testing';

withPageTimers();

async function page(seed: { email?: string; displayName?: string } = { email: 'rider@example.org' }) {
  const cloud = new MemoryCloud();
  const [uid] = cloud.seedUsers([{ email: seed.email ?? '', displayName: seed.displayName, emailVerified: true }]);
  const t = signInContext(cloud);
  t.api.auth.desktopExchange.mockImplementation(async () => ok({ token: cloud.mintCustomToken(uid!) }));
  const wrapper = mountPage(LoginDesktop, t.ctx);
  const button = (name: string) => {
    const found = wrapper.findAll('button').find((b) => b.text() === name);
    if (!found) throw new Error(`no button "${name}" in: ${wrapper.text()}`);
    return found;
  };
  const press = async (name: string) => {
    await button(name).trigger('click');
    await settle();
  };
  const phase = () => wrapper.find('.login-desktop').attributes('data-phase');
  const toasts = () => t.logger.toast.mock.calls.map((c) => `${c[1]}: ${c[0]}`);
  const reports = () => t.logger.emit.mock.calls.map((c) => `${c[1]}: ${String(c[0] instanceof Error ? c[0].message : c[0])}`);
  return { ...t, uid: uid!, press, phase, toasts, reports, text: () => wrapper.text(), leave: () => leavePage(wrapper) };
}

describe('LoginDesktop', () => {
  it('signs in: the shell gets the web address and a fresh state, the code is exchanged, the user greeted', async () => {
    const p = await page();
    expect(p.text()).toContain('Login to Continue');
    await p.press('Login');
    expect(p.phase()).toBe('loading');
    expect(p.text()).toContain('Waiting for you to finish signing in the browser...');
    const state = p.bridge.lastState();
    expect(state).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(p.bridge.calls.at(-1)!.args.webUrl).toBe('http://127.0.0.1:4999');

    // The launch address is shown only on request.
    p.bridge.emit('desktop-login-url', 'http://127.0.0.1:4999/auth/desktop?port=40000&state=x');
    await settle();
    expect(p.text()).not.toContain('/auth/desktop?port=40000');
    await p.press('Browser did not open?');
    expect(p.text()).toContain('http://127.0.0.1:4999/auth/desktop?port=40000&state=x');

    p.bridge.answerLogin({ code: 'one-time', state });
    await settle();
    expect(p.api.auth.desktopExchange).toHaveBeenCalledExactlyOnceWith('one-time');
    expect(p.auth.currentUser()?.uid).toBe(p.uid);
    expect(p.toasts()).toEqual(['info: Signed in as rider@example.org']);
    // The router leaves "/login"; until then the page says it is finishing.
    expect(p.phase()).toBe('finishing');
    expect(p.bridge.listening('desktop-login-url')).toBe(0);
  });

  it.each([
    ['the display name without an e-mail address', { displayName: 'Rider One' }, 'Rider One'],
    ['the uid without e-mail address or name', { email: '' }, 'uid'],
  ])('greets with %s', async (_, seed, shown) => {
    const p = await page(seed);
    await p.press('Login');
    p.bridge.answerLogin({ code: 'c', state: p.bridge.lastState() });
    await settle();
    expect(p.toasts()).toEqual([`info: Signed in as ${shown === 'uid' ? p.uid : shown}`]);
  });

  it('a callback with another state is not trusted: no exchange', async () => {
    const p = await page();
    await p.press('Login');
    p.bridge.answerLogin({ code: 'c', state: 'forged-state' });
    await settle();
    expect(p.text()).toContain('Sign in could not be verified. Please try again.');
    expect(p.api.auth.desktopExchange).not.toHaveBeenCalled();
    expect(p.auth.currentUser()).toBeNull();
  });

  it.each([
    ['a refused exchange with its message', failed(401, 'invalid-auth-token', 'The code is not valid.'), 'The code is not valid.'],
    ['a refused exchange without message', failed(401, 'invalid-auth-token'), 'Sign in could not be completed. Please try again.'],
    ['an answer without token', ok({ token: '' }), 'Sign in could not be completed. Please try again.'],
  ])('%s ends the attempt, and "Try Again" starts a new one', async (_, answer, shown) => {
    const p = await page();
    p.api.auth.desktopExchange.mockResolvedValueOnce(answer as never);
    await p.press('Login');
    p.bridge.answerLogin({ code: 'used-code', state: p.bridge.lastState() });
    await settle();
    expect(p.phase()).toBe('error');
    expect(p.text()).toContain(shown);
    await p.press('Try Again');
    expect(p.phase()).toBe('loading');
    expect(p.bridge.count('login_via_browser')).toBe(2);
  });

  it('a custom token the cloud refuses shows its error text', async () => {
    const p = await page();
    p.api.auth.desktopExchange.mockResolvedValueOnce(ok({ token: 'memory-custom.forged' }));
    await p.press('Login');
    p.bridge.answerLogin({ code: 'c', state: p.bridge.lastState() });
    await settle();
    expect(p.text()).toContain(
      'Sign-in could not be completed because of a server configuration problem. Please contact support.',
    );
  });

  it('a second attempt refused by the shell ends as not completed, reported as an error', async () => {
    const p = await page();
    p.bridge.script.loginRefusal = 'A sign-in attempt is already in progress.';
    await p.press('Login');
    expect(p.text()).toContain('Sign in did not complete. Please try again.');
    expect(p.reports()).toContain('error: A sign-in attempt is already in progress.');
    expect(p.bridge.listening('desktop-login-url')).toBe(0);
  });

  it('"Cancel" tells the shell; its later "Login was cancelled." is information and changes nothing', async () => {
    const p = await page();
    await p.press('Login');
    await p.press('Cancel');
    expect(p.bridge.count('cancel_login')).toBe(1);
    expect(p.phase()).toBe('idle');
    p.bridge.refuseLogin('Login was cancelled.');
    await settle();
    expect(p.phase()).toBe('idle');
    expect(p.text()).toContain('Login');
    expect(p.reports()).toEqual(['info: Login was cancelled.']);
  });

  it('an answer for a cancelled attempt is dropped, even after a new attempt started', async () => {
    const p = await page();
    await p.press('Login');
    const first = p.bridge.lastState();
    await p.press('Cancel');
    await p.press('Login');
    p.bridge.answerLogin({ code: 'old', state: first }, 0);
    await settle();
    expect(p.api.auth.desktopExchange).not.toHaveBeenCalled();
    expect(p.phase()).toBe('loading');
    expect(p.bridge.listening('desktop-login-url')).toBe(1);
  });

  it('"Taking too long? Start over" forgets the exchange in flight without telling the shell', async () => {
    const p = await page();
    let answer!: (v: unknown) => void;
    p.api.auth.desktopExchange.mockImplementationOnce(() => new Promise((r) => (answer = r as never)) as never);
    await p.press('Login');
    p.bridge.answerLogin({ code: 'c', state: p.bridge.lastState() });
    await settle();
    expect(p.text()).toContain('Finishing sign in...');
    await p.press('Taking too long? Start over');
    expect(p.phase()).toBe('idle');
    answer(ok({ token: p.cloud.mintCustomToken(p.uid) }));
    await settle();
    expect(p.auth.currentUser()).toBeNull();
    expect(p.bridge.count('cancel_login')).toBe(0);
  });

  it('leaving the page while waiting cancels the browser sign-in', async () => {
    const p = await page();
    await p.press('Login');
    p.leave();
    await settle();
    expect(p.bridge.count('cancel_login')).toBe(1);
    expect(p.bridge.listening('desktop-login-url')).toBe(0);
  });

  it('the page going away as the sign-in lands (the router leaving "/login") still greets the user', async () => {
    const p = await page();
    let landed!: () => void;
    const signIn = p.auth.loginCustomToken;
    vi.spyOn(p.auth, 'loginCustomToken').mockImplementationOnce(async (token) => {
      const result = await signIn(token);
      await new Promise<void>((r) => (landed = r));
      return result;
    });
    await p.press('Login');
    p.bridge.answerLogin({ code: 'c', state: p.bridge.lastState() });
    await settle();
    p.leave();
    landed();
    await settle();
    expect(p.toasts()).toEqual(['info: Signed in as rider@example.org']);
  });

  it('leaving an idle page sends nothing to the shell', async () => {
    const p = await page();
    p.leave();
    await settle();
    expect(p.bridge.calls).toEqual([]);
  });

  it.each([
    ['the command bridge', 'commands', 'Sign in is unavailable. Please restart Kinetrix.'],
    ['the event bridge', 'events', 'Sign in is unavailable. Please restart Kinetrix.'],
  ] as const)('%s failing to load makes sign-in unavailable', async (_, loader, shown) => {
    const p = await page();
    const broken = () => Promise.reject(new Error('chunk failed'));
    if (loader === 'commands') p.ctx.commands = broken;
    else p.ctx.events = broken;
    await p.press('Login');
    expect(p.text()).toContain(shown);
    expect(p.reports()).toEqual(['error: chunk failed']);
  });

  it('a subscription the shell refuses: sign-in could not start, and no login is asked', async () => {
    const p = await page();
    p.bridge.script.listenRefusal = 'no events';
    await p.press('Login');
    expect(p.text()).toContain('Sign in could not start. Please try again.');
    expect(p.bridge.count('login_via_browser')).toBe(0);
  });
});
