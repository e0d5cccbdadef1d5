import { describe, expect, it, vi } from 'vitest';
import { createDefaultBike } from '@/bike/schema/bike';
import { defaultSpringSettings } from '@/bike/spring/springRecords';
import type { ApiResult } from '@/cloud/apiResult';
import {
  bikeFileName,
  checkOut,
  checkOutLabel,
  createSharePublisher,
  downloadBikeFile,
  sendToEmail,
  toggleReadOnly,
  type AccessState,
} from './access';

const ok = <T>(data: T): ApiResult<T> => ({ error: false, status: 'success', message: '', data });
const refused = (message = ''): ApiResult<never> => ({ error: true, status: 'failed-precondition', message, data: null });
const team = (over: Partial<AccessState> = {}): AccessState => ({
  id: 'b1', database: 2, isCheckedOut: 0, checkedOutBy: '', isReadOnly: 0, ...over,
});
const messages = () => ({ emit: vi.fn(), toast: vi.fn() });
const ID = 'AbCdEfGhIjKlMnOpQrStU';

describe('check-out', () => {
  it('writes only while the bike is still free', async () => {
    const update = vi.fn(async () => ok(null));
    expect(await checkOut(team(), 'me@x.org', update, vi.fn(), messages())).toBe(true);
    expect(update).toHaveBeenCalledWith({ isCheckedOut: 1, checkedOutBy: 'me@x.org' }, { isCheckedOut: 0 });
  });

  it('tells who holds it, before writing or after losing a race', async () => {
    const update = vi.fn(async () => refused());
    const held = messages();
    expect(await checkOut(team({ isCheckedOut: 1, checkedOutBy: 'bob@x.org' }), 'me@x.org', update, vi.fn(), held)).toBe(false);
    expect(update).not.toHaveBeenCalled();
    expect(held.toast).toHaveBeenCalledWith('Bike is already checked out by bob@x.org.', 'error');
    const lost = messages();
    expect(await checkOut(team(), 'me@x.org', update, async () => 'eve@x.org', lost)).toBe(false);
    expect(lost.toast).toHaveBeenCalledWith('Bike is already checked out by eve@x.org.', 'error');
  });

  it.each([
    [team(), 'Check bike out'],
    [team({ isCheckedOut: 1, checkedOutBy: 'me@x.org' }), 'Checked out by you'],
    [team({ isCheckedOut: 1, checkedOutBy: 'bob@x.org' }), 'Checked out by: bob@x.org'],
  ])('labels %j as %s', (state, label) => expect(checkOutLabel(state, 'me@x.org')).toBe(label));
});

describe('read-only lock', () => {
  it.each([
    ['an unsaved bike', team({ id: '' }), 'You cannot set an unsaved bike to readonly mode'],
    ['a bike held by another', team({ isCheckedOut: 1, checkedOutBy: 'bob@x.org' }), 'Bike is currently checked out by bob@x.org. Readonly status cannot be modified.'],
  ])('refuses %s without writing', async (_what, state, text) => {
    const update = vi.fn(async () => ok(null));
    const m = messages();
    expect(await toggleReadOnly(state, 'me@x.org', update, m)).toBe(false);
    expect(m.toast).toHaveBeenCalledWith(text, 'warn');
    expect(update).not.toHaveBeenCalled();
  });

  it('flips the flag and fails signed out', async () => {
    const update = vi.fn(async () => ok(null));
    expect(await toggleReadOnly(team({ isReadOnly: 1 }), 'me@x.org', update, messages())).toBe(true);
    expect(update).toHaveBeenCalledWith({ isReadOnly: 0 });
    expect(await toggleReadOnly(team(), null, update, messages())).toBe(false);
  });
});

describe('bike file download', () => {
  it('writes the tab-indented bike under its default name', async () => {
    const bike = { ...createDefaultBike(), brand: 'Acme Co.', modelYear: '2024', modelName: 'Enduro, Mk', version: '1.2' };
    expect(bikeFileName(bike)).toBe('Acme_Co__2024_Enduro__Mk_1_2.tarvo');
    const save = vi.fn(async (_blob: Blob, name: string): Promise<string | null> => name);
    expect(await downloadBikeFile(bike, save, messages())).toBe(true);
    const blob = save.mock.calls[0]![0];
    expect(blob.type).toBe('application/json');
    const text = await blob.text();
    expect(text).toContain('\n\t"brand": "Acme Co."');
    expect(JSON.parse(text).modelName).toBe('Enduro, Mk');
  });

  it('warns without a bike and reports a failed save', async () => {
    const m = messages();
    expect(await downloadBikeFile(null, vi.fn(), m)).toBe(false);
    expect(m.toast).toHaveBeenCalledWith('No bike available to export', 'warn');
    await downloadBikeFile(createDefaultBike(), async () => Promise.reject(new Error('disk full')), m);
    expect(m.emit).toHaveBeenCalledWith('Bike export failed', 'error', expect.anything());
    expect(m.toast).toHaveBeenCalledWith('Could not save the file', 'error');
  });
});

describe('share publishing', () => {
  function publisher(create = vi.fn(async () => ok({ id: ID })), writeText = vi.fn(async () => {})) {
    const logger = messages();
    const p = createSharePublisher({
      create, webOrigin: () => 'https://web.example', embedOrigin: () => 'https://embed.example',
      clipboard: { writeText }, clipboardItem: undefined, logger,
    });
    return { p, create, writeText, logger };
  }

  it('publishes once when pressed twice and copies the link', async () => {
    const t = publisher();
    const result = { spring: null, springSettings: { ...defaultSpringSettings(), wheelTravel: NaN } };
    const first = t.p.publish('link', createDefaultBike(), result);
    expect(await t.p.publish('link', createDefaultBike(), result)).toBe(false);
    expect(await first).toBe(true);
    expect(t.create).toHaveBeenCalledOnce();
    const payload = (t.create.mock.calls[0] as unknown as [{ springSettings: { wheelTravel: number } }])[0];
    expect(payload.springSettings.wheelTravel).toBe(0);
    expect(t.writeText).toHaveBeenCalledWith(`https://web.example/share/${ID}`);
    expect(t.p.busy()).toBe(false);
  });

  it('shows the failure of the service, and a copy failure after a created share', async () => {
    const failed = publisher(vi.fn(async () => refused('Quota reached')));
    expect(await failed.p.publish('link', createDefaultBike(), null)).toBe(false);
    expect(failed.logger.toast).toHaveBeenCalledWith('Quota reached', 'error');
    const noCopy = publisher(undefined, vi.fn(async () => Promise.reject(new Error('denied'))));
    expect(await noCopy.p.publish('embed', createDefaultBike(), null)).toBe(false);
    expect(noCopy.logger.emit).toHaveBeenCalledWith('Failed to copy embed code', 'error', expect.anything());
    expect(noCopy.logger.toast).toHaveBeenCalledWith(
      'The share was created, but the embed code could not be copied. Copy it from Account → Shares.', 'error');
    const none = publisher();
    expect(await none.p.publish('link', null, null)).toBe(false);
    expect(none.logger.toast).toHaveBeenCalledWith('No bike available to share.', 'warn');
  });
});

describe('send to e-mail', () => {
  it('sends only to an address', async () => {
    const send = vi.fn(async () => ok(null));
    expect(await sendToEmail(createDefaultBike(), 'not an address', send)).toBe(false);
    expect(send).not.toHaveBeenCalled();
    expect(await sendToEmail(createDefaultBike(), ' you@x.org ', send)).toBe(true);
    expect(send).toHaveBeenCalledWith(expect.anything(), 'you@x.org');
  });
});
