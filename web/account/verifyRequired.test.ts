// @vitest-environment happy-dom
// The verification page on the memory cloud: the code field, what "Continue"
// and "Resend email" make of each answer, going on once the claims say
// verified, and the outbox of a back-end that keeps its mail.
import { describe, expect, it, vi } from 'vitest';
import type { ApiResult } from '@/cloud/apiResult';
import { routedPage, settle, withPageTimers } from './pageTesting';
import { failed, ok } from './testing';
import VerifyRequired from './VerifyRequired.vue';

withPageTimers();

const EMAIL = 'new-rider@example.org';

async function verification(address = '/verify-required?next=/auth/desktop&port=41234&state=abc') {
  const p = await routedPage('/verify-required', 'verify-required', VerifyRequired, address, { email: EMAIL, emailVerified: false });
  const input = () => p.wrapper.find('input');
  const type = async (text: string) => {
    await input().setValue(text);
    await settle();
  };
  const notice = () => {
    const line = p.wrapper.find('.notice');
    return { text: line.text(), role: line.attributes('role') };
  };
  /** The back-end now holds the address as verified. */
  const verifyAccount = () => p.cloud.seedUsers([{ uid: p.uid, email: EMAIL, emailVerified: true }]);
  return { ...p, input, type, notice, verifyAccount };
}

describe('VerifyRequired', () => {
  it('names the address; the code field keeps digits only and "Continue" wants exactly six', async () => {
    const p = await verification();
    expect(p.text()).toContain('Verify your email');
    expect(p.text()).toContain(`We sent a 6-digit code to ${EMAIL}`);
    expect(p.input().attributes()).toMatchObject({ autocomplete: 'one-time-code', inputmode: 'numeric' });
    await p.type('12a34b5');
    expect((p.input().element as HTMLInputElement).value).toBe('12345');
    expect(p.button('Continue').attributes('disabled')).toBeDefined();
    await p.type('123456');
    expect(p.button('Continue').attributes('disabled')).toBeUndefined();
  });

  it('the right code verifies; the page goes on to `next` with the rest of the query', async () => {
    const p = await verification();
    p.api.user.verifyEmail.mockImplementationOnce(async () => {
      p.verifyAccount();
      return ok({ emailVerified: true });
    });
    await p.type('123456');
    await p.input().trigger('keydown', { key: 'Enter' });
    await settle();
    expect(p.api.user.verifyEmail).toHaveBeenCalledExactlyOnceWith('123456');
    expect(p.router.currentRoute.value.fullPath).toBe('/auth/desktop?port=41234&state=abc');
    expect(p.user.state.claims?.email_verified).toBe(true);
  });

  it('409 "email-already-verified" refreshes and goes on; without `next` to the editor', async () => {
    const p = await verification('/verify-required');
    p.verifyAccount();
    p.api.user.verifyEmail.mockResolvedValueOnce(failed(409, 'email-already-verified', 'Already verified.'));
    await p.type('000000');
    await p.press('Continue');
    expect(p.router.currentRoute.value.fullPath).toBe('/main');
  });

  it('a `next` that leaves the application is not followed', async () => {
    const p = await verification('/verify-required?next=//evil.example/x');
    p.verifyAccount();
    p.api.user.verifyEmail.mockResolvedValueOnce(ok({}));
    await p.type('000000');
    await p.press('Continue');
    expect(p.router.currentRoute.value.fullPath).toBe('/main');
  });

  it.each<[string, ApiResult<never>, string]>([
    ['a wrong code', failed(400, 'verification-code-invalid'), 'That code is not right. Check the email and try again.'],
    ['a wrong code with a message of its own', failed(400, 'verification-code-invalid', 'Wrong.'), 'That code is not right. Check the email and try again.'],
    ['an expired code', failed(400, 'verification-code-expired', 'Old.'), 'That code has expired. Resend the email for a new one.'],
    ['too many tries', failed(429, 'verification-attempts-exhausted', 'Stop.'), 'Too many attempts. Please try again later.'],
    ['a code with another status', failed(500, 'verification-code-invalid'), 'We could not check the code. Please try again.'],
    ['anything else with its message', failed(500, 'internal', 'The database is busy.'), 'The database is busy.'],
    ['anything else', failed(500, 'internal'), 'We could not check the code. Please try again.'],
  ])('"Continue": %s gives an error notice', async (_, answer, shown) => {
    const p = await verification();
    p.api.user.verifyEmail.mockResolvedValueOnce(answer);
    await p.type('111111');
    await p.press('Continue');
    expect(p.notice()).toEqual({ text: shown, role: 'alert' });
    expect(p.router.currentRoute.value.path).toBe('/verify-required');
    // No button stays busy after an error.
    expect(p.button('Continue').attributes('disabled')).toBeUndefined();
    expect(p.button('Resend email').attributes('disabled')).toBeUndefined();
  });

  it.each<[string, ApiResult<unknown>, { text: string; role: string }]>([
    ['a sent code', ok({ sent: true }), { text: `We sent a new code to ${EMAIL}.`, role: 'status' }],
    [
      'a code sent a moment ago',
      failed(429, 'email-recently-sent'),
      { text: 'We just sent you a verification email. Please wait a minute before asking for another.', role: 'status' },
    ],
    [
      'a recent code with a message of its own',
      failed(429, 'email-recently-sent', 'Wait 40 s.'),
      { text: 'We just sent you a verification email. Please wait a minute before asking for another.', role: 'status' },
    ],
    ['too many tries', failed(429, 'verification-attempts-exhausted', 'Stop.'), { text: 'Too many attempts. Please try again later.', role: 'alert' }],
    ['anything else with its message', failed(500, 'internal', 'The mail folder is full.'), { text: 'The mail folder is full.', role: 'alert' }],
    ['anything else', failed(500, 'internal'), { text: 'We could not send the email. Please try again.', role: 'alert' }],
  ])('"Resend email": %s', async (_, answer, shown) => {
    const p = await verification();
    p.api.user.sendVerificationEmail.mockResolvedValueOnce(answer as never);
    await p.press('Resend email');
    expect(p.notice()).toEqual(shown);
  });

  it('"Resend email" when the address is verified already goes on; when the claims still say no, it says so', async () => {
    const p = await verification();
    p.api.user.sendVerificationEmail.mockResolvedValueOnce(failed(409, 'email-already-verified'));
    await p.press('Resend email');
    expect(p.notice()).toEqual({
      text: 'Your email is not verified yet. Enter the code from the email we sent, then try again.',
      role: 'alert',
    });
    p.verifyAccount();
    p.api.user.sendVerificationEmail.mockResolvedValueOnce(failed(409, 'email-already-verified'));
    await p.press('Resend email');
    expect(p.router.currentRoute.value.path).toBe('/auth/desktop');
  });

  it('a refresh that fails is reported and asks to try again', async () => {
    const p = await verification();
    vi.spyOn(p.user, 'refreshEmailVerified').mockRejectedValueOnce(new Error('token refresh failed'));
    p.api.user.verifyEmail.mockResolvedValueOnce(ok({}));
    await p.type('123456');
    await p.press('Continue');
    expect(p.notice().text).toBe('We could not check your account just now. Please try again in a moment.');
    expect(p.logger.emit).toHaveBeenCalledWith(expect.any(Error), 'error', { feature: 'Verify email' });
  });

  it('both buttons wait while either works', async () => {
    const p = await verification();
    let answer!: (v: unknown) => void;
    p.api.user.sendVerificationEmail.mockImplementationOnce(() => new Promise((r) => (answer = r)) as never);
    await p.type('123456');
    await p.press('Resend email');
    expect(p.button('Resend email').attributes('disabled')).toBeDefined();
    expect(p.button('Continue').attributes('disabled')).toBeDefined();
    answer(ok({ sent: true }));
    await settle();
    expect(p.button('Continue').attributes('disabled')).toBeUndefined();
  });

  it('"Sign out" asks the application to sign out', async () => {
    const p = await verification();
    expect(p.text()).toContain('Wrong account?');
    await p.press('Sign out');
    expect(p.events).toEqual(['auth:logout']);
  });
});

describe('the outbox', () => {
  const mail = (id: number, subject: string, createdAt: number, text = `text ${id}`) => ({ id, subject, text, createdAt });

  it('lists the kept mail newest first, and reads it again after "Resend email"', async () => {
    const p = await verification();
    expect(p.wrapper.find('.outbox').exists()).toBe(false);
    p.api.user.outbox.mockResolvedValue(
      ok({ mail: [mail(1, 'Welcome to Kinetrix', 1000, 'Your verification code is 123456.'), mail(2, 'Your new code', 5000)] }),
    );
    p.api.user.sendVerificationEmail.mockResolvedValueOnce(ok({ sent: true }));
    await p.press('Resend email');
    const outbox = p.wrapper.find('.outbox');
    expect(outbox.find('h3').text()).toBe('Outbox');
    expect(outbox.text()).toContain('This Kinetrix back-end does not send e-mail. Your messages are kept here.');
    expect(outbox.findAll('.subject').map((s) => s.text())).toEqual(['Your new code', 'Welcome to Kinetrix']);
    expect(outbox.text()).toContain('Your verification code is 123456.');
    expect(p.api.user.outbox).toHaveBeenCalledTimes(2);
  });
});
