import { expect, test } from '@playwright/test';
import { customToken, seedUsers, uniqueEmail } from './support/backend';
import { installBridgeStandIn } from './support/bridge-stand-in';

// The page's side of the harness: the stand-in tells the page where the
// back-end is, and the page reaches it with fetch and a WebSocket across
// origins, as the desktop page will.
test('the page finds the back-end through the shell and signs in, reads, writes and listens', async ({ page }) => {
  await installBridgeStandIn(page);
  const [user] = await seedUsers([{ email: uniqueEmail('harness'), claims: { team_id: 'team-e2e', team_perm: 1 } }]);
  const token = await customToken(user!.uid);
  await page.goto('/');

  const result = await page.evaluate(
    async ({ token, uid }) => {
      const invoke = (name: string) =>
        new Promise<{ ok: boolean; value?: unknown; error?: string }>((resolve) => {
          const onReply = (e: Event) => {
            const reply = JSON.parse(String((e as CustomEvent).detail));
            if (reply.id !== 7) return;
            document.removeEventListener('kinetrix:reply', onReply);
            resolve(reply);
          };
          document.addEventListener('kinetrix:reply', onReply);
          document.dispatchEvent(new CustomEvent('kinetrix:invoke', { detail: JSON.stringify({ id: 7, name, args: {} }) }));
        });
      const location = (await invoke('plugin:backend|location')).value as { apiOrigin: string };
      const api = location.apiOrigin;
      const post = async (path: string, body: unknown, idToken?: string) => {
        const response = await fetch(api + path, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', ...(idToken ? { Authorization: `Bearer ${idToken}` } : {}) },
          body: JSON.stringify(body),
        });
        return { status: response.status, body: await response.json() };
      };
      const signIn = await post('/identity/sign-in-custom', { token });
      const idToken = signIn.body.idToken as string;
      const userDoc = await post('/db/get', { path: `user-data/${uid}` }, idToken);

      const socket = new WebSocket(api.replace('http', 'ws') + '/db/listen');
      const frames: { type: string; id?: string; doc?: { data: unknown } }[] = [];
      await new Promise((resolve) => socket.addEventListener('open', resolve));
      const next = () => new Promise<void>((resolve) => socket.addEventListener('message', () => resolve(), { once: true }));
      socket.addEventListener('message', (e) => frames.push(JSON.parse(String(e.data))));
      let arrived = next();
      socket.send(JSON.stringify({ type: 'auth', token: idToken }));
      await arrived;
      arrived = next();
      socket.send(JSON.stringify({ type: 'subscribe', id: 'bike', doc: 'team-data/team-e2e/bike-info/b1' }));
      await arrived;
      arrived = next();
      const commit = await post(
        '/db/commit',
        { writes: [{ op: 'set', path: 'team-data/team-e2e/bike-info/b1', data: { brand: 'Kinetrix' } }] },
        idToken,
      );
      await arrived;
      socket.close();
      const refused = await post('/db/get', { path: 'user-data/someone-else' }, idToken);
      return { location, signIn: signIn.status, userDoc: userDoc.body.doc.data, commit: commit.status, frames, refused };
    },
    { token, uid: user!.uid },
  );

  expect(result.location).toMatchObject({ kind: 'local', apiOrigin: process.env.KINETRIX_BACKEND_URL });
  expect(result.signIn).toBe(200);
  expect(result.userDoc).toMatchObject({ email: user!.email, team_id: 'team-e2e' });
  expect(result.commit).toBe(200);
  expect(result.frames.map((f) => f.type)).toEqual(['authenticated', 'snapshot', 'snapshot']);
  expect(result.frames[2]!.doc!.data).toEqual({ brand: 'Kinetrix' });
  expect(result.refused).toEqual({
    status: 403,
    body: { code: 'permission-denied', message: 'Missing or insufficient permissions for user-data/someone-else.' },
  });
});

test('a page of an origin the back-end does not know cannot read its answers', async ({ page }) => {
  await page.goto('data:text/html,<p>elsewhere</p>');
  const outcome = await page.evaluate(async (api) => {
    try {
      await fetch(api + '/identity/sign-in-custom', { method: 'POST', body: '{}', headers: { 'Content-Type': 'application/json' } });
      return 'read';
    } catch {
      return 'refused';
    }
  }, process.env.KINETRIX_BACKEND_URL!);
  expect(outcome).toBe('refused');
});
