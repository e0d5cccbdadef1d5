// @vitest-environment happy-dom
// The CAD link's two dialogs over a memory cloud and the real user and
// open-bike stores: a code for the selected saved bike is generated and
// copied, and forgotten when the dialog closes; the list of links reads the
// user's records and shows the empty line once the last one is removed.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia, type Pinia } from 'pinia';
import { createDefaultBike } from '@/bike/schema';
import { useBikeDataStore } from '@/stores/bikeData';
import { linkUserStore } from '@/stores/user';
import { MemoryCloud } from '@/cloud/adapters/memory';
import { ACCOUNT_CONTEXT } from './accountContext';
import { scriptedAccountContext } from './accountTesting';
import { COPIED_MARK_MS, NO_SYNC_RECORDS } from './cadLink';
import { settle } from './pageTesting';
import SyncSetup from './SyncSetup.vue';
import { signInContext } from './testing';

const at = { seconds: 1_750_000_000, nanoseconds: 0 };
const listing = (id: string) => ({
  id,
  brand: 'Ridgeline',
  modelYear: '2025',
  modelName: 'Linked',
  version: '1.0',
  author: 'Rider',
  company: '',
  database: 1,
  checkedOutBy: '',
  isCheckedOut: 0,
  isReadOnly: 0,
  apiVersion: '1.0.0',
  selectedSize: 1,
  dateCreated: at,
  dateUpdated: at,
});
const record = (id: string, user: string) => ({
  id,
  user,
  bikeName: '2025 Ridgeline Linked',
  lastIp: '127.0.0.1',
  bikeDocPath: 'user-data/u/bike-info/b1',
  prevBikeRef: '',
  lastAccessed: 0,
  expires: 1_900_000_000,
});

let wrapper: VueWrapper | null = null;
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  document.body.innerHTML = '';
  vi.useRealTimers();
});

async function dialogs(opts: { selected: 'saved' | 'unsaved' }) {
  const email = 'cad@example.org';
  const cloud = new MemoryCloud();
  const [uid] = cloud.seedUsers([{ email, emailVerified: true }]);
  cloud.seedDocuments([
    { path: `user-data/${uid}/bike-info/b1`, data: listing('b1') },
    { path: 'sync-data/fusion/records/rec01', data: record('rec01', email) },
  ]);
  const t = signInContext(cloud);
  const pinia: Pinia = createPinia();
  setActivePinia(pinia);
  linkUserStore({ services: Promise.resolve({ auth: t.auth, data: t.data }), openBikes: null });
  await t.auth.loginCustomToken(cloud.mintCustomToken(uid!));
  await settle();
  useBikeDataStore(pinia).putBike({ ...createDefaultBike(), id: opts.selected === 'saved' ? 'b1' : 'never-saved', database: 1 });

  const account = scriptedAccountContext();
  const ctx = { ...account.ctx, data: () => t.data };
  wrapper = mount(SyncSetup, { global: { plugins: [pinia], provide: { [ACCOUNT_CONTEXT]: ctx } }, attachTo: document.body });
  await settle();

  const buttonNamed = (label: string) =>
    [...document.body.querySelectorAll('button')].find((b) => b.textContent?.trim() === label || b.getAttribute('aria-label') === label);
  const press = async (label: string) => {
    const button = buttonNamed(label);
    if (!button) throw new Error(`no button "${label}" in: ${document.body.textContent}`);
    button.click();
    await settle();
  };
  const dialog = (title: string) =>
    [...document.body.querySelectorAll('[role="dialog"]')].find((d) => d.textContent?.includes(title))?.textContent ?? null;
  return { ...account, ctx, cloud, press, buttonNamed, dialog };
}

describe('SyncSetup', () => {
  it('generates a code for the selected saved bike, copies it, and forgets it when closed', async () => {
    const d = await dialogs({ selected: 'saved' });
    await d.press('Setup CAD Sync');
    expect(d.dialog('Setup CAD Sync')).toContain('This OTP will expire after 3 minutes and can only be used once.');
    await d.press('Generate OTP');
    expect(d.api.cadsync.getSyncOtp).toHaveBeenCalledWith('b1', 1);
    expect(d.ctx.record).toHaveBeenCalledWith({ name: 'init-cad-sync' });
    expect(d.dialog('Setup CAD Sync')).toContain('ABCD1234');
    expect(d.buttonNamed('Generate OTP')).toBeUndefined();

    await d.press('Copy OTP value to clipboard');
    expect(d.ctx.copyText).toHaveBeenCalledWith('ABCD1234');
    expect(d.buttonNamed('Copy OTP value to clipboard')).toBeUndefined(); // the check mark shows
    await vi.advanceTimersByTimeAsync(COPIED_MARK_MS);
    expect(d.buttonNamed('Copy OTP value to clipboard')).toBeDefined();

    await d.press('Close dialog');
    await d.press('Setup CAD Sync');
    expect(d.buttonNamed('Generate OTP')).toBeDefined();
    expect(d.dialog('Setup CAD Sync')).not.toContain('ABCD1234');
  });

  it('a bike that was never saved to its library asks for a save and sends nothing', async () => {
    const d = await dialogs({ selected: 'unsaved' });
    await d.press('Setup CAD Sync');
    await d.press('Generate OTP');
    expect(d.toasts()).toEqual([['Bike models must be saved before syncing.', 'warn']]);
    expect(d.api.cadsync.getSyncOtp).not.toHaveBeenCalled();
  });
});

describe('SyncRecords', () => {
  it('lists the user\'s links; removing the last one shows the empty line', async () => {
    const d = await dialogs({ selected: 'saved' });
    await d.press('View all current CAD links');
    const list = () => d.dialog('Current Bikes with CAD Access') ?? '';
    expect(list()).toContain('2025 Ridgeline Linked');
    expect(list()).toContain('Fusion');
    expect(list()).toContain('Never');
    await d.press('Remove Bike Access');
    expect(list()).toContain(NO_SYNC_RECORDS.trim());
    expect(list()).not.toContain('2025 Ridgeline Linked');
  });
});
