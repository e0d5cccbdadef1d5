// CloudDataService on the memory adapter: validated subscriptions, the
// library rules it checks before writing, the 20,000 ms races, dashboard
// updates, springs, pictures and sync records.
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import type { ToasterApi } from '@/shared';
import { createDefaultBike, type BikeDefinition } from '@/bike/schema';
import { bikeInfoOf } from '@/bike/stored';
import { MemoryCloud } from './adapters/memory';
import { createCloudDataService, type Claims } from './cloudData';
import { teamMemberSchema, userDocumentSchema } from './documents/account';
import { pictureBytes } from './testing/contract';
import type { CloudPort } from './port/types';

const ME: Claims = { sub: 'me', email: 'me@example.org', app_admin: false };
const NOW = new Date(Date.UTC(2025, 5, 1));

let cloud: MemoryCloud;
let port: CloudPort;
let emit: Mock<ToasterApi['emit']>;
let service: ReturnType<typeof createCloudDataService>;

beforeEach(async () => {
  cloud = new MemoryCloud();
  cloud.seedUsers([{ uid: 'me', email: 'me@example.org', claims: { team_id: 't1', team_perm: 1 } }]);
  port = cloud.connect();
  await port.auth.signInWithCustomToken(cloud.mintCustomToken('me'));
  cloud.requests.length = 0;
  emit = vi.fn<ToasterApi['emit']>();
  service = createCloudDataService({ port, logger: { emit }, now: () => NOW });
});
afterEach(() => {
  port.close();
  vi.useRealTimers();
});

function bike(fields: Partial<BikeDefinition> = {}): BikeDefinition {
  return { ...createDefaultBike(), brand: 'Kx', modelYear: '2024', modelName: 'Trail', version: '1.0', ...fields };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('subscriptions', () => {
  it('hand over valid documents, skip and report invalid ones, and call back empty on unsubscribe', async () => {
    cloud.seedDocuments([
      { path: 'team-data/t1/team-members/a', data: { uid: 'a', email: 'a@example.org', display_name: 'A', permissions: 1, pending: false } },
      { path: 'team-data/t1/team-members/b', data: { uid: 'b', email: 'not-an-address', display_name: 'B', permissions: 1, pending: false } },
    ]);
    const lists: unknown[][] = [];
    const docs: unknown[] = [];
    const stopList = service.subscribeCollection({ kind: 'collection', path: 'team-data/t1/team-members' }, (l) => lists.push(l), teamMemberSchema);
    const stopDoc = service.subscribeDocument(service.getDocRef('user-doc', 'me'), (d) => docs.push(d), userDocumentSchema);
    await settle();
    expect(lists).toEqual([[expect.objectContaining({ id: 'a', picture: '' })]]);
    expect(docs).toEqual([expect.objectContaining({ email: 'me@example.org', team_id: 't1' })]);
    expect(emit).toHaveBeenCalledWith('Data validation failed', 'error', {
      code: 'invalid-document',
      feature: 'Cloud documents',
      additionalData: { collection: 'team-data/t1/team-members', id: 'b', issues: 'email: Invalid email address (invalid_format)' },
    });
    stopList();
    stopDoc();
    expect(lists.at(-1)).toEqual([]);
    expect(docs.at(-1)).toBeNull();
  });

  it('keeps the previous user document when a new one is invalid', async () => {
    const docs: unknown[] = [];
    service.subscribeDocument(service.getDocRef('user-doc', 'me'), (d) => docs.push(d), userDocumentSchema);
    await settle();
    await port.documents.commit([{ op: 'update', path: 'user-data/me', fields: { 'x_settings.screenStyle': 5 } }]);
    await settle();
    expect(docs).toHaveLength(1);
    expect(emit).toHaveBeenCalledWith('Data validation failed', 'error', expect.objectContaining({ additionalData: expect.objectContaining({ path: 'user-data/me' }) }));
  });
});

describe('bikes', () => {
  it('saves a bike as one batch of listing and body, and loads it back', async () => {
    const saved = await service.saveBike(bike({ database: 1 }), ME, false);
    expect(saved).toMatchObject({ error: false, status: 'success' });
    const id = saved.data!.id;
    expect(saved.data).toMatchObject({ author: 'me@example.org', dateCreated: NOW, dateUpdated: NOW });
    expect(cloud.stored(`user-data/me/bike-info/${id}`)).toMatchObject({ brand: 'Kx', dateUpdated: { seconds: NOW.getTime() / 1000 } });
    expect(cloud.stored(`user-data/me/bike-data/${id}`)).toHaveProperty('points');
    const loaded = await service.loadBike(bikeInfoOf(saved.data!), ME, 1);
    expect(loaded.error).toBe(false);
    expect(loaded.data).toMatchObject({ id, brand: 'Kx', modelName: 'Trail', database: 1 });
    // Saved again at a time the caller gives: the update time moves, the creation time stays.
    const later = new Date(NOW.getTime() + 60_000);
    const again = await service.saveBike(saved.data!, ME, true, later);
    expect(again.data).toMatchObject({ id, dateCreated: NOW, dateUpdated: later });
    expect(cloud.stored(`user-data/me/bike-info/${id}`)).toMatchObject({ dateUpdated: { seconds: later.getTime() / 1000 } });
  });

  it('writes nothing for a public bike without app_admin', async () => {
    const result = await service.saveBike(bike({ database: 0 }), ME, false);
    expect(result).toMatchObject({ error: true, message: 'Invalid database selected' });
    expect(cloud.requests.filter((r) => r.op === 'commit')).toEqual([]);
    expect(await service.deleteBike(0, 'x', ME)).toMatchObject({ error: true, message: 'Invalid database selected' });
  });

  it('checks a local bike without asking the database', async () => {
    const result = await service.bikeIsWritable(bike({ database: 3 }), ME);
    expect(result).toMatchObject({ error: true, message: 'Invalid database query for local bike' });
    expect(cloud.requests).toEqual([]);
  });

  it('answers the existing listing of an equal bike, or an empty id', async () => {
    cloud.seedDocuments([
      { path: 'team-data/t1/bike-info/b1', data: { brand: 'Kx', modelYear: '2024', modelName: 'Trail', version: '1.0', isReadOnly: true, isCheckedOut: 1, checkedOutBy: 'x@example.org' } },
    ]);
    expect((await service.bikeIsWritable(bike({ database: 2 }), { ...ME, team_id: 't1' })).data).toEqual({
      id: 'b1',
      isReadOnly: 1,
      isCheckedOut: 1,
      checkedOutBy: 'x@example.org',
    });
    expect((await service.bikeIsWritable(bike({ database: 2, version: '2.0' }), { ...ME, team_id: 't1' })).data).toEqual({
      id: '',
      isReadOnly: 0,
      isCheckedOut: 0,
      checkedOutBy: '',
    });
  });

  it('answers a read that never comes back with its text after 20,000 ms', async () => {
    vi.useFakeTimers();
    cloud.fail({ op: 'get', hang: true });
    cloud.fail({ op: 'commit', hang: true });
    const listing = bikeInfoOf({ ...bike(), id: 'b1', database: 1 });
    const load = service.loadBike(listing, ME, 1);
    const save = service.saveBike(bike({ database: 1 }), ME, false);
    await vi.advanceTimersByTimeAsync(19_999);
    let done = false;
    void load.then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await load).toMatchObject({ error: true, status: 'timeout', message: 'Timed out loading this bike.' });
    expect(await save).toMatchObject({ error: true, status: 'timeout', message: 'Request Timeout' });
  });
});

describe('springs', () => {
  const listing = (id: string, updated: number) => ({
    path: `user-data/me/spring-info/${id}`,
    data: { id, brand: 'S', modelName: 'Air', modelYear: '2023', shockLength: 210, shockStroke: 55, author: 'a', dateCreated: { seconds: 1, nanoseconds: 0 }, dateUpdated: { seconds: updated, nanoseconds: 0 } },
  });

  it('finds the latest of three equal springs and counts the other two', async () => {
    cloud.seedDocuments([listing('s1', 100), listing('s2', 300), listing('s3', 200)]);
    const result = await service.findSpring({ brand: 'S', modelName: 'Air', modelYear: '2023', shockLength: 210, shockStroke: 55 }, 1, ME);
    expect(result.data?.match?.id).toBe('s2');
    expect(result.data?.duplicates).toBe(2);
  });

  it('refuses a spring write to the local library', async () => {
    const result = await service.saveSpring({ ...((await import('@/bike/spring')).readSpringModel({})), database: 3 as never }, ME, { kind: 'new' });
    expect(result).toMatchObject({ error: true, message: 'Invalid database selected' });
  });
});

describe('dashboards', () => {
  const path = 'user-data/me/dashboard-data/d1';
  beforeEach(async () => {
    await service.upsertDashboard(
      { id: 'd1', database: 1, name: 'D', layout: [], plots: { p1: { id: 'p1', type: 'summary', summary: { cards: [] } }, p2: { id: 'p2' } } },
      ME,
    );
  });

  it('writes an update as one field-path update', async () => {
    const result = await service.updateDashboard(
      {
        id: 'd1',
        database: 1,
        fields: { name: 'E' },
        plots: [
          { kind: 'summary', plotId: 'p1', summary: { cards: ['c'] } },
          { kind: 'delete', plotId: 'p2' },
          { kind: 'set', plot: { id: 'p3' } },
        ],
      },
      ME,
    );
    expect(result.error).toBe(false);
    expect(cloud.stored(path)).toEqual({
      id: 'd1',
      database: 1,
      name: 'E',
      layout: [],
      plots: { p1: { id: 'p1', type: 'summary', summary: { cards: ['c'] } }, p3: { id: 'p3' } },
    });
    expect(cloud.requests.filter((r) => r.op === 'commit')).toHaveLength(2);
  });

  it('refuses whole an update that changes one plot twice', async () => {
    const before = cloud.stored(path);
    const result = await service.updateDashboard(
      { id: 'd1', database: 1, fields: { name: 'E' }, plots: [{ kind: 'set', plot: { id: 'p2' } }, { kind: 'delete', plotId: 'p2' }] },
      ME,
    );
    expect(result).toMatchObject({ error: true, message: 'A dashboard update can change each plot only once' });
    expect(cloud.stored(path)).toEqual(before);
  });
});

describe('the user and sync records', () => {
  it('throws only for calls without claims', async () => {
    expect(() => service.removeMessage('m1', null)).toThrow('No User claim object');
    expect(() => service.removeOptimizeStudy('s1', null)).toThrow('No User claim object');
    expect(() => service.updateUserSettings({}, null)).toThrow('No User claim object');
  });

  it('answers a failed removal as "Network error" with the database status', async () => {
    cloud.fail({ op: 'commit', code: 'unavailable' });
    expect(await service.removeMessage('m1', ME)).toMatchObject({ error: true, message: 'Network error', status: 'document-database' });
  });

  it('writes validated settings, and refuses invalid ones', async () => {
    expect((await service.updateUserSettings({ screenStyle: 2 }, ME)).error).toBe(false);
    expect(cloud.stored('user-data/me')?.x_settings).toMatchObject({ screenStyle: 2, singleKeyShortcuts: true });
    expect(await service.updateUserSettings({ screenStyle: 5 }, ME)).toMatchObject({ error: true, status: 'invalid-data' });
  });

  it('uploads a picture of exactly 5 MiB and refuses one byte more without sending it', async () => {
    const exact = await service.uploadImage(new Blob([pictureBytes(5 * 1024 * 1024) as BlobPart], { type: 'image/png' }), ME, 'user');
    expect(exact.error).toBe(false);
    const over = await service.uploadImage(new Blob([pictureBytes(5 * 1024 * 1024 + 1) as BlobPart]), ME, 'user');
    expect(over).toMatchObject({ error: true, message: 'File must be less than 5mb' });
    expect(cloud.requests.filter((r) => r.op === 'upload')).toHaveLength(1);
  });

  it('answers the sync records it could read when one client fails', async () => {
    const record = (id: string) => ({ user: 'me@example.org', bikeName: 'B', lastIp: '', bikeDocPath: 'x', prevBikeRef: '{}', lastAccessed: 1, expires: 2, id });
    cloud.seedDocuments([
      { path: 'sync-data/solidworks/records/rec01', data: record('rec01') },
      { path: 'sync-data/fusion/records/rec02', data: record('rec02') },
    ]);
    cloud.fail({ op: 'query', path: 'sync-data/fusion/records', code: 'unavailable', times: 1 });
    const result = await service.getSyncRecords('me@example.org');
    expect(result).toMatchObject({ error: true, status: 500 });
    expect(result.data).toEqual([expect.objectContaining({ id: 'rec01', client: 'solidworks' })]);
    expect((await service.getSyncRecords('me@example.org')).status).toBe(200);
  });
});
