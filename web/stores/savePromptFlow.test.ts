// @vitest-environment happy-dom
// The save prompt: what the library's answer makes of it, the refusals, the
// 5 s life with the focus given back, checks dropped when the user moves on,
// and the save itself.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { effectScope, nextTick } from 'vue';
import { createDefaultBike, type BikeDefinition } from '@/bike/schema';
import { createBikeData } from '@/bike/store';
import { memoryStorage, offlineSolve, offlineSteps, quietLogger } from '@/bike/store/testing';
import { cloudSuccess, type ApiResult, type Claims, type WritableCheck } from '@/cloud';
import { createSavePrompt, type SavePromptDeps } from './savePromptFlow';

const ME: Claims = { sub: 'me', email: 'me@example.org', app_admin: false };
const NO_MATCH: WritableCheck = { id: '', isReadOnly: 0, isCheckedOut: 0, checkedOutBy: '' };

const named = (fields: Partial<BikeDefinition> = {}): BikeDefinition => ({
  ...createDefaultBike(),
  id: 'own-id',
  database: 1,
  brand: 'Kx',
  modelYear: '2024',
  modelName: 'Trail',
  version: '1.0',
  ...fields,
});

/** A promise the test settles by hand. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

let scope: ReturnType<typeof effectScope>;
beforeEach(() => {
  vi.useFakeTimers();
  scope = effectScope();
});
afterEach(() => {
  scope.stop();
  vi.useRealTimers();
  document.body.innerHTML = '';
});

function setup(answer: () => Promise<ApiResult<WritableCheck>> | ApiResult<WritableCheck> = () => cloudSuccess(NO_MATCH)) {
  const bikes = createBikeData({ storage: memoryStorage().storage, logger: quietLogger(), steps: offlineSteps(), solve: offlineSolve, pageEvents: false });
  const logger = { toast: vi.fn(() => 'toast') };
  const data = {
    bikeIsWritable: vi.fn(async () => answer()),
    saveBike: vi.fn(async (bike: BikeDefinition) => cloudSuccess(bike)),
  };
  const deps: SavePromptDeps = {
    bikes,
    claims: () => ME,
    data: () => data as unknown as ReturnType<SavePromptDeps['data']>,
    logger,
    nextRender: () => nextTick(),
    newId: () => 'new-id',
  };
  const prompt = scope.run(() => createSavePrompt(deps))!;
  const release = prompt.viewMounted();
  const button = document.body.appendChild(document.createElement('button'));
  return { bikes, logger, data, prompt, release, button };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

describe('the check', () => {
  it.each<[string, Partial<BikeDefinition>, WritableCheck, string]>([
    ['no saved bike of that name', {}, NO_MATCH, 'create'],
    ['the bike itself', {}, { ...NO_MATCH, id: 'own-id' }, 'overwrite'],
    ['another saved bike', {}, { ...NO_MATCH, id: 'other-id' }, 'replace'],
  ])('with %s offers %s', async (_, fields, match, kind) => {
    const { bikes, prompt, data } = setup(() => cloudSuccess(match));
    bikes.putBike(named(fields));
    await prompt.requestSave();
    expect(prompt.state.prompt).toEqual({ uid: bikes.state.selectedUid, kind });
    expect(data.bikeIsWritable).toHaveBeenCalledWith(
      { database: 1, brand: 'Kx', modelYear: '2024', modelName: 'Trail', version: '1.0' },
      ME,
    );
  });

  it('turns a local bike into a private library bike, and a public one too without the right to write it', async () => {
    const { bikes, prompt, data } = setup();
    const local = bikes.putBike(named({ database: 3, filePath: '/bikes/trail.tarvo' }))!;
    await prompt.requestSave();
    expect([bikes.state.bikes.get(local)!.bike.database, bikes.state.bikes.get(local)!.bike.filePath]).toEqual([1, '']);
    prompt.cancelSave();
    // putBike makes a public bike private; the library field can still be set afterwards.
    const pub = bikes.putBike(named())!;
    bikes.setInfo(0, 'database', pub);
    await prompt.requestSave();
    expect(bikes.state.bikes.get(pub)!.bike.database).toBe(1);
    expect(data.bikeIsWritable).toHaveBeenLastCalledWith(expect.objectContaining({ database: 1 }), ME);
  });

  it.each<[string, WritableCheck, string, 'error' | 'warn', Partial<BikeDefinition>]>([
    [
      'checked out by someone else',
      { id: 'team-id', isReadOnly: 0, isCheckedOut: 1, checkedOutBy: 'ann@example.org' },
      'Bike is currently checked out by ann@example.org. Please have them or an administrator check the bike in before saving. ',
      'error',
      { isCheckedOut: 1, checkedOutBy: 'ann@example.org', id: 'team-id' },
    ],
    [
      'read-only',
      { id: 'ro-id', isReadOnly: 1, isCheckedOut: 0, checkedOutBy: '' },
      'Bike is set to Read-Only mode. Please turn this off before saving. ',
      'warn',
      { isReadOnly: 1, id: 'ro-id' },
    ],
  ])('refuses a bike %s, marks the open bike and gives the focus back', async (_, match, text, level, marked) => {
    const { bikes, prompt, logger, button } = setup(() => cloudSuccess(match));
    const uid = bikes.putBike(named({ database: 2 }))!;
    button.focus();
    await prompt.requestSave();
    expect(prompt.state.prompt).toBeNull();
    expect(logger.toast).toHaveBeenCalledWith(text, level);
    expect(bikes.state.bikes.get(uid)!.bike).toMatchObject(marked);
    expect(document.activeElement).toBe(button);
  });

  it('tells an offline check apart from other failures', async () => {
    const unavailable: ApiResult<WritableCheck> = { error: true, status: 'unavailable', message: 'Network error', data: null };
    const denied: ApiResult<WritableCheck> = { error: true, status: 'permission-denied', message: 'Denied', data: null };
    let answer = unavailable;
    const { bikes, prompt, logger } = setup(() => answer);
    bikes.putBike(named());
    await prompt.requestSave();
    expect(logger.toast).toHaveBeenCalledWith('You appear to be offline. Saving needs a connection to check for an existing bike.', 'error');
    logger.toast.mockClear();
    answer = denied;
    await prompt.requestSave();
    expect(logger.toast).not.toHaveBeenCalled();
    expect(prompt.state.prompt).toBeNull();
  });

  it('refuses incomplete bike info without asking the library', async () => {
    const { bikes, prompt, logger, data } = setup();
    bikes.putBike(named({ version: '' }));
    await prompt.requestSave();
    expect(logger.toast).toHaveBeenCalledWith('Invalid bike parameters. Please ensure all bike info is populated.', 'error');
    expect(data.bikeIsWritable).not.toHaveBeenCalled();
  });

  it('drops a check when the selection moves or the bike changes meanwhile, without a word', async () => {
    let pending = deferred<ApiResult<WritableCheck>>();
    const { bikes, prompt, logger, data } = setup(() => pending.promise);
    const first = bikes.putBike(named())!;
    const second = bikes.putBike(named({ id: 'second' }))!;
    const request = prompt.requestSave();
    await flush();
    expect(prompt.state.busy).toBe(true);
    // A second request while the check runs adds nothing.
    await prompt.requestSave();
    expect(data.bikeIsWritable).toHaveBeenCalledTimes(1);
    bikes.selectBike(first);
    pending.resolve(cloudSuccess(NO_MATCH));
    await request;
    expect(prompt.state).toEqual({ prompt: null, busy: false });

    pending = deferred();
    const again = prompt.requestSave();
    await flush();
    bikes.setInfo('Enduro', 'modelName', first);
    pending.resolve(cloudSuccess(NO_MATCH));
    await again;
    expect(prompt.state.prompt).toBeNull();
    expect(logger.toast).not.toHaveBeenCalled();
    expect(second).toBeDefined();
  });

  it('is not offered while no prompt view is mounted', async () => {
    const { bikes, prompt, release, data } = setup();
    bikes.putBike(named());
    release();
    await prompt.requestSave();
    expect(data.bikeIsWritable).not.toHaveBeenCalled();
  });
});

describe('the shown prompt', () => {
  it('goes after 5 s and gives the focus back to the element the save came from', async () => {
    const { bikes, prompt, button } = setup();
    bikes.putBike(named());
    await prompt.requestSave(button);
    expect(document.activeElement).not.toBe(button);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(prompt.state.prompt).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(prompt.state.prompt).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it.each([
    ['the selected bike changes', (b: ReturnType<typeof setup>['bikes'], uid: string) => b.putBike(named({ id: 'x' })) && uid],
    ['the bike is edited', (b: ReturnType<typeof setup>['bikes'], uid: string) => b.setInfo('Enduro', 'modelName', uid)],
  ])('goes when %s', async (_, change) => {
    const { bikes, prompt } = setup();
    const uid = bikes.putBike(named())!;
    await prompt.requestSave();
    expect(prompt.state.prompt).not.toBeNull();
    change(bikes, uid);
    await nextTick();
    expect(prompt.state.prompt).toBeNull();
  });

  it('goes when its last view unmounts; a second request for the same bike does nothing', async () => {
    const { bikes, prompt, release, data } = setup();
    bikes.putBike(named());
    const second = prompt.viewMounted();
    await prompt.requestSave();
    await prompt.requestSave();
    expect(data.bikeIsWritable).toHaveBeenCalledTimes(1);
    release();
    expect(prompt.state.prompt).not.toBeNull();
    second();
    expect(prompt.state.prompt).toBeNull();
  });

  it('saves a new bike under a new id at the time of the save and marks it saved', async () => {
    const { bikes, prompt, data, logger } = setup();
    vi.setSystemTime(new Date('2026-01-01T00:00:00Z'));
    const uid = bikes.putBike(named())!;
    bikes.setInfo('Enduro', 'modelName', uid);
    const saved = new Date('2026-03-04T05:06:07Z');
    vi.setSystemTime(saved);
    await prompt.requestSave();
    await prompt.confirmSave();
    expect(data.saveBike).toHaveBeenCalledWith(
      expect.objectContaining({ id: 'new-id', modelName: 'Enduro', database: 1, dateUpdated: saved }),
      ME,
      false,
      saved,
    );
    expect(bikes.state.bikes.get(uid)!.bike.id).toBe('new-id');
    expect(bikes.state.bikes.get(uid)!.bike.dateUpdated).toEqual(saved);
    expect(bikes.isBikeUnsaved(uid)).toBe(false);
    expect(logger.toast).toHaveBeenCalledWith('Bike saved.', 'success');
  });

  it('overwrites the other saved bike under its id; a failed save leaves the bike unsaved', async () => {
    const { bikes, prompt, data, logger } = setup(() => cloudSuccess({ ...NO_MATCH, id: 'other-id' }));
    data.saveBike.mockResolvedValueOnce({ error: true, status: 'timeout', message: 'Request Timeout', data: null });
    const uid = bikes.putBike(named())!;
    bikes.setInfo('x', 'version', uid);
    await prompt.requestSave();
    await prompt.confirmSave();
    expect(data.saveBike).toHaveBeenCalledWith(expect.objectContaining({ id: 'other-id' }), ME, true, expect.any(Date));
    expect(logger.toast).toHaveBeenCalledWith('Error saving bike. Please check your connection.', 'error');
    expect(bikes.isBikeUnsaved(uid)).toBe(true);
  });
});
