// The contract every cloud adapter keeps, as one suite run against the memory
// adapter and against a real kinetrix-backend, so that the two cannot drift:
// sign-in with custom tokens, claims after a forced refresh, atomic batches,
// field paths, the local echo, the access rules and the picture limit.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { CloudError } from '../port/errors';
import type { CloudPort, DocSnapshot } from '../port/types';
import { deleteField, serverTimestamp } from '../port/values';

export interface SeedUser {
  uid: string;
  email: string;
  claims?: { team_id?: string; team_perm?: number; app_admin?: boolean };
}

export interface ContractHarness {
  start(): Promise<void>;
  stop(): Promise<void>;
  reset(): Promise<void>;
  /** A new page on the service. */
  page(): CloudPort;
  seedUsers(users: SeedUser[]): Promise<void>;
  seedDocuments(documents: { path: string; data: Record<string, unknown> }[]): Promise<void>;
  customToken(uid: string): Promise<string>;
  listenerCount(): Promise<number>;
}

/** The code a promise rejects with, or "resolved". */
export async function codeOf(promise: Promise<unknown>): Promise<string> {
  try {
    await promise;
    return 'resolved';
  } catch (error) {
    return error instanceof CloudError ? error.code : `not a cloud error: ${String(error)}`;
  }
}

/** Resolves when `check` holds, polling every 10 ms for up to 5 s. */
export async function eventually(check: () => boolean | Promise<boolean>, what: string): Promise<void> {
  const until = Date.now() + 5000;
  while (!(await check())) {
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

/** A PNG-signed buffer of n bytes. */
export function pictureBytes(n: number): Uint8Array {
  const bytes = new Uint8Array(n);
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return bytes;
}

const ME: SeedUser = { uid: 'me', email: 'me@example.org' };
const OTHER: SeedUser = { uid: 'other', email: 'other@example.org' };

export function describeCloudContract(name: string, harness: ContractHarness): void {
  describe(`cloud contract: ${name}`, () => {
    const pages: CloudPort[] = [];
    const newPage = () => {
      const p = harness.page();
      pages.push(p);
      return p;
    };
    const signedIn = async (user: SeedUser = ME) => {
      const page = newPage();
      await page.auth.signInWithCustomToken(await harness.customToken(user.uid));
      return page;
    };

    beforeAll(() => harness.start(), 30_000);
    afterAll(async () => {
      for (const p of pages) p.close();
      await harness.stop();
    });
    beforeEach(async () => {
      for (const p of pages.splice(0)) p.close();
      await harness.reset();
      await harness.seedUsers([ME, OTHER]);
    });

    describe('accounts', () => {
      it('signs in with a minted custom token, once', async () => {
        const page = newPage();
        const token = await harness.customToken(ME.uid);
        const seen: (string | null)[] = [];
        page.auth.onAuthStateChanged((u) => seen.push(u?.uid ?? null));
        const user = await page.auth.signInWithCustomToken(token);
        expect(user).toMatchObject({ uid: 'me', email: 'me@example.org' });
        expect(user.createdAt).toBeGreaterThan(0);
        expect(page.auth.currentUser()?.uid).toBe('me');
        const { claims } = await page.auth.getIdTokenResult();
        expect(claims).toMatchObject({ sub: 'me', email: 'me@example.org', app_admin: false, team_perm: 0 });
        await eventually(() => seen.at(-1) === 'me', 'the auth-state listener');
        expect(await codeOf(newPage().auth.signInWithCustomToken(token))).toBe('auth/invalid-custom-token');
      });

      it('refuses a token it never minted', async () => {
        expect(await codeOf(newPage().auth.signInWithCustomToken('not-a-token'))).toBe('auth/invalid-custom-token');
      });

      it('shows claims changed on the server after a forced refresh', async () => {
        await harness.seedUsers([{ ...ME, claims: { team_id: 't1', team_perm: 0 } }]);
        const page = await signedIn();
        expect((await page.auth.getIdTokenResult()).claims).toMatchObject({ team_id: 't1', team_perm: 0 });
        await harness.seedUsers([{ ...ME, claims: { team_id: 't2', team_perm: 2, app_admin: true } }]);
        expect((await page.auth.getIdTokenResult(true)).claims).toMatchObject({ team_id: 't2', team_perm: 2, app_admin: true });
      });

      it('is signed out after signing out, and data calls then fail', async () => {
        const page = await signedIn();
        await page.auth.signOut();
        expect(page.auth.currentUser()).toBeNull();
        expect(await codeOf(page.documents.get('user-data/me'))).toBe('unauthenticated');
      });
    });

    describe('documents', () => {
      it('commits a batch all or nothing: one forbidden document writes nothing', async () => {
        const page = await signedIn();
        const code = await codeOf(
          page.documents.commit([
            { op: 'set', path: 'user-data/me/bike-info/a', data: { brand: 'A' } },
            { op: 'set', path: 'user-data/other/bike-info/b', data: { brand: 'B' } },
          ]),
        );
        expect(code).toBe('permission-denied');
        expect((await page.documents.get('user-data/me/bike-info/a')).exists).toBe(false);
      });

      it('updates and deletes fields by path, stamps server times and checks preconditions', async () => {
        const page = await signedIn();
        const path = 'user-data/me/dashboard-data/d1';
        await page.documents.commit([
          { op: 'set', path, data: { name: 'D', plots: { p1: { id: 'p1', summary: { cards: [] } }, 'p.2': { id: 'p.2' } }, at: new Date(1_700_000_000_500) } },
        ]);
        await page.documents.commit([
          {
            op: 'update',
            path,
            fields: { 'plots.p1.summary': { cards: [1] }, '`plots`.`p.2`': deleteField(), name: 'E', stamped: serverTimestamp() },
          },
        ]);
        const doc = await page.documents.get(path);
        expect(doc.data).toMatchObject({ name: 'E', plots: { p1: { id: 'p1', summary: { cards: [1] } } }, at: { seconds: 1_700_000_000, nanoseconds: 500_000_000 } });
        expect(Object.keys((doc.data!.plots as object) ?? {})).toEqual(['p1']);
        expect(doc.data!.stamped).toEqual({ seconds: expect.any(Number), nanoseconds: expect.any(Number) });

        expect(await codeOf(page.documents.commit([{ op: 'update', path: 'user-data/me/dashboard-data/none', fields: { a: 1 } }]))).toBe('not-found');
        expect(await codeOf(page.documents.commit([{ op: 'set', path, data: {}, precondition: { exists: false } }]))).toBe('already-exists');
        expect(
          await codeOf(page.documents.commit([{ op: 'delete', path, precondition: { fields: { name: 'D' } } }])),
        ).toBe('failed-precondition');
        await page.documents.commit([{ op: 'delete', path, precondition: { fields: { name: 'E' } } }]);
        expect((await page.documents.get(path)).exists).toBe(false);
      });

      it('answers equality queries by type (1 is not "1"), also from the server only', async () => {
        const page = await signedIn();
        await harness.seedDocuments([
          { path: 'user-data/me/spring-info/a', data: { shockStroke: 55, brand: 'X' } },
          { path: 'user-data/me/spring-info/b', data: { shockStroke: '55', brand: 'X' } },
          { path: 'user-data/me/spring-info/c', data: { shockStroke: 55, brand: 'Y' } },
        ]);
        const query = { collection: 'user-data/me/spring-info', where: [{ field: 'shockStroke', value: 55 }, { field: 'brand', value: 'X' }] };
        expect((await page.documents.query(query)).map((d) => d.id)).toEqual(['a']);
        expect((await page.documents.query(query, { serverOnly: true })).map((d) => d.id)).toEqual(['a']);
      });

      it('shows a local write in listeners before the commit answers, and rolls a refused one back', async () => {
        const page = await signedIn();
        await harness.seedDocuments([{ path: 'user-data/me/bike-info/a', data: { brand: 'A' } }]);
        const docs: DocSnapshot[] = [];
        const lists: string[][] = [];
        const stopDoc = page.documents.listenDoc('user-data/me', (d) => docs.push(d), () => undefined);
        const stopList = page.documents.listenQuery({ collection: 'user-data/me/bike-info', where: [] }, (l) => lists.push(l.map((d) => `${d.id}:${String(d.data?.brand)}`)), () => undefined);
        await eventually(() => docs.length > 0 && lists.length > 0, 'the first snapshots');

        const write = page.documents.commit([
          { op: 'set', path: 'user-data/me/bike-info/b', data: { brand: 'B' } },
          { op: 'update', path: 'user-data/me', fields: { 'alerts.v3-intro': true } },
        ]);
        expect(lists.at(-1)).toEqual(['a:A', 'b:B']);
        expect(docs.at(-1)?.data?.alerts).toEqual({ 'v3-intro': true });
        await write;
        await eventually(() => lists.length >= 2, 'the server snapshot');

        // The team fields of the user document are the service's: the echo shows the change, the refusal undoes it.
        const before = docs.length;
        const refused = page.documents.commit([{ op: 'update', path: 'user-data/me', fields: { team_id: 'stolen' } }]);
        expect(docs.at(-1)?.data?.team_id).toBe('stolen');
        expect(await codeOf(refused)).toBe('permission-denied');
        await eventually(() => docs.length > before + 1 && docs.at(-1)?.data?.team_id !== 'stolen', 'the roll-back');
        expect(docs.at(-1)?.data?.alerts).toEqual({ 'v3-intro': true });
        stopDoc();
        stopList();
      });

      it('counts no listener of the page after it signs out', async () => {
        const page = await signedIn();
        const ended: string[] = [];
        page.documents.listenDoc('user-data/me', () => undefined, (e) => ended.push((e as CloudError).code));
        page.documents.listenQuery({ collection: 'user-data/me/bike-info', where: [] }, () => undefined, () => undefined);
        await eventually(async () => (await harness.listenerCount()) === 2, 'two listeners');
        await page.auth.signOut();
        await eventually(async () => (await harness.listenerCount()) === 0, 'no listener');
        expect(ended).toEqual(['unauthenticated']);
      });
    });

    describe('access rules', () => {
      type Op = 'read' | 'write' | 'query';
      const cases: { who: SeedUser; op: Op; path: string; allowed: boolean; value?: Record<string, unknown> }[] = [
        { who: ME, op: 'write', path: 'user-data/me/bike-info/x', allowed: true },
        { who: ME, op: 'read', path: 'user-data/other', allowed: false },
        { who: ME, op: 'write', path: 'user-data/other/bike-info/x', allowed: false },
        { who: { ...ME, claims: { team_id: 't1', team_perm: 0 } }, op: 'read', path: 'team-data/t1/bike-info/x', allowed: true },
        { who: { ...ME, claims: { team_id: 't1', team_perm: 0 } }, op: 'write', path: 'team-data/t1/bike-info/x', allowed: false },
        { who: { ...ME, claims: { team_id: 't1', team_perm: 1 } }, op: 'write', path: 'team-data/t1/bike-info/x', allowed: true },
        { who: { ...ME, claims: { team_id: 't1', team_perm: 2 } }, op: 'write', path: 'team-data/t1/team-members/me', allowed: false },
        { who: { ...ME, claims: { team_id: 't2', team_perm: 2 } }, op: 'read', path: 'team-data/t1/bike-info/x', allowed: false },
        { who: ME, op: 'read', path: 'app-data/public-data/bike-info/x', allowed: true },
        { who: ME, op: 'write', path: 'app-data/public-data/bike-info/x', allowed: false },
        { who: { ...ME, claims: { app_admin: true } }, op: 'write', path: 'app-data/public-data/bike-info/x', allowed: true },
        { who: ME, op: 'query', path: 'sync-data/fusion/records', value: { user: 'me@example.org' }, allowed: true },
        { who: ME, op: 'query', path: 'sync-data/fusion/records', value: { user: 'other@example.org' }, allowed: false },
        { who: ME, op: 'write', path: 'sync-data/fusion/records/r0001', value: { user: 'me@example.org' }, allowed: true },
        { who: ME, op: 'write', path: 'sync-data/fusion/records/r0002', value: { user: 'other@example.org' }, allowed: false },
      ];
      it.each(cases)('$op $path by $who.uid $who.claims: allowed $allowed', async ({ who, op, path, allowed, value }) => {
        await harness.seedUsers([who]);
        const page = await signedIn(who);
        const call =
          op === 'read'
            ? page.documents.get(path)
            : op === 'query'
              ? page.documents.query({ collection: path, where: [{ field: 'user', value: value!.user }] })
              : page.documents.commit([{ op: 'set', path, data: value ?? { brand: 'x' } }]);
        expect(await codeOf(call)).toBe(allowed ? 'resolved' : 'permission-denied');
      });
    });

    describe('pictures', () => {
      it('takes a picture of 5,242,880 bytes and refuses one byte more', async () => {
        const page = await signedIn();
        const url = await page.blobs.upload('userImages/me', pictureBytes(5_242_880), 'image/png');
        expect(url).toMatch(/\/storage\/o\/[A-Za-z0-9_-]+$/);
        expect(await codeOf(page.blobs.upload('userImages/me', pictureBytes(5_242_881), 'image/png'))).toBe('body-too-large');
        expect(await codeOf(page.blobs.upload('userImages/other', pictureBytes(100), 'image/png'))).toBe('permission-denied');
        expect(await codeOf(page.blobs.upload('userImages/me', new Uint8Array(100), 'image/png'))).toBe('invalid-argument');
      });
    });
  });
}
