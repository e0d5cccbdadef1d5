// @vitest-environment happy-dom
// The web application's e-mail sign-in and account creation on the memory
// cloud: each failure at the field it concerns, and the welcome mail after a
// new account.
import { describe, expect, it } from 'vitest';
import { MemoryCloud } from '@/cloud/adapters/memory';
import LoginEmail from './LoginEmail.vue';
import { mountPage, settle, withPageTimers } from './pageTesting';
import { ok, signInContext } from './testing';
import { welcomeSettled } from './welcome';

withPageTimers();

function form() {
  const cloud = new MemoryCloud();
  cloud.seedUsers([{ email: 'known@example.org', password: 'right-password' }]);
  const t = signInContext(cloud);
  const wrapper = mountPage(LoginEmail, t.ctx);
  const field = (label: string) => {
    const found = wrapper.findAll('.text-input').find((f) => f.find('label').text() === label);
    if (!found) throw new Error(`no field "${label}"`);
    return found;
  };
  const fill = async (values: Record<string, string>) => {
    for (const [label, value] of Object.entries(values)) await field(label).find('input').setValue(value);
  };
  const submit = async () => {
    await wrapper.find('form').trigger('submit');
    await settle();
  };
  const switchTo = async (label: string) => {
    await wrapper.findAll('button').find((b) => b.text() === label)!.trigger('click');
  };
  /** The fields that show an error, with their texts, and the form's own line. */
  const errors = () => ({
    fields: Object.fromEntries(
      wrapper!
        .findAll('.text-input.error')
        .map((f) => [f.find('label').text(), f.find('.helper').text()]),
    ),
    form: wrapper.find('[role="alert"]').exists() ? wrapper.find('[role="alert"]').text() : '',
  });
  return { ...t, fill, submit, switchTo, errors };
}

describe('LoginEmail', () => {
  it.each<[string, boolean, Record<string, string>, ReturnType<ReturnType<typeof form>['errors']>]>([
    [
      'a weak password at sign-up',
      true,
      { Email: 'new@example.org', Password: 'short' },
      { fields: { Password: 'Password must be longer than 7 characters.' }, form: '' },
    ],
    [
      'a taken address at sign-up',
      true,
      { Email: 'known@example.org', Password: 'long-enough' },
      { fields: { Email: 'Email already in use. Please login or contact support.' }, form: '' },
    ],
    [
      'a malformed address at sign-up',
      true,
      { Email: 'not-an-address', Password: 'long-enough' },
      { fields: { Email: 'Invalid email provided' }, form: '' },
    ],
    [
      'a wrong password at sign-in',
      false,
      { Email: 'known@example.org', Password: 'wrong-password' },
      { fields: {}, form: 'Invalid email or password.' },
    ],
  ])('%s is shown where it belongs', async (_, creating, values, shown) => {
    const f = form();
    if (creating) await f.switchTo('Create an account');
    await f.fill(values);
    await f.submit();
    expect(f.errors()).toEqual(shown);
    expect(f.auth.currentUser()).toBeNull();
    expect(f.api.user.welcome).not.toHaveBeenCalled();
  });

  it('a new account is signed in with its name and sent the welcome mail, which the outbox waits for', async () => {
    const f = form();
    await f.switchTo('Create an account');
    let welcomed!: (v: unknown) => void;
    f.api.user.welcome.mockImplementationOnce(() => new Promise((r) => (welcomed = r)) as never);
    await f.fill({ Email: 'fresh@example.org', Password: 'long-enough', Name: 'Fresh Rider' });
    await f.submit();
    expect(f.auth.currentUser()).toMatchObject({ email: 'fresh@example.org', displayName: 'Fresh Rider' });
    expect(f.api.user.welcome).toHaveBeenCalledTimes(1);
    let settled = false;
    void welcomeSettled().then(() => (settled = true));
    await settle();
    expect(settled).toBe(false);
    welcomed(ok({ sent: true }));
    await settle();
    expect(settled).toBe(true);
  });

  it('signing in to an existing account sends no welcome', async () => {
    const f = form();
    await f.fill({ Email: 'known@example.org', Password: 'right-password' });
    await f.submit();
    expect(f.auth.currentUser()?.email).toBe('known@example.org');
    expect(f.api.user.welcome).not.toHaveBeenCalled();
  });
});
